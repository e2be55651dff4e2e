#pragma once
// A wizard with the program's look: the classic style, the logo and Czech
// button texts.
#include <QWizard>

class MWizard : public QWizard
{
    Q_OBJECT
public:
    explicit MWizard(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};
