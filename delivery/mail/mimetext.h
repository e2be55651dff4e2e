#pragma once
#include "delivery/mail/mimepart.h"

// A text part: "text/plain", charset "utf-8", quoted-printable.
class MimeText : public MimePart
{
public:
    explicit MimeText(const QString &text = QString());
    ~MimeText() override;

    void setText(const QString &text);
    const QString &getText() const;

    void prepare() override;

protected:
    QString text;
};

// The same with content type "text/html".
class MimeHtml : public MimeText
{
    Q_OBJECT
public:
    explicit MimeHtml(const QString &html = QString());
    ~MimeHtml() override;

    void setHtml(const QString &html);
    const QString &getHtml() const;

    void prepare() override;
};
