#pragma once
// Application-wide signal hub: senders relay their signals into the
// same-named signal here, listeners connect to it.
#include <QObject>

class MsgCenter : public QObject
{
    Q_OBJECT
public:
    // Created on first use as a child of the splash object.
    static MsgCenter *instance();
    explicit MsgCenter(QObject *parent);

signals:
    void preferencesChanged();
    void loggedIn(int id);
    void loggedOut();
    void certificateChanged(int id);
    void timeauthorityChanged(int id);
    void fileChanged(int id);
    void userChanged(int id);
    void projectChanged(int id);
    void certificationChanged(int id);
    void cadasterAreaChanged(int id);
    void cadasterOfficeChanged(int id);
    void loginRqst();

private:
    static MsgCenter *m_instance;
};
