/*
 * Text parts: MimeText keeps its text as a QString, and MimeHtml reuses that text with the
 * "text/html" type; both hand it to the base part only when the part is prepared.
 */
#include "delivery/mail/mimetext.h"

MimeText::MimeText(const QString &txt)
    : text(txt)
{
    cType = QStringLiteral("text/plain");
    cCharset = QStringLiteral("utf-8");
    // Servers refuse lines over 998 octets; quoted-printable keeps every
    // line short whatever the user typed.
    cEncoding = EncQuotedPrintable;
}

MimeText::~MimeText() = default;

void MimeText::setText(const QString &t) { text = t; }
const QString &MimeText::getText() const { return text; }

void MimeText::prepare()
{
    // The content is rebuilt from the text on each prepare call, so a setText made before
    // preparation still reaches the content.
    content = text.toUtf8();
    MimePart::prepare();
}

MimeHtml::MimeHtml(const QString &html)
    : MimeText(html)
{
    cType = QStringLiteral("text/html");
}

MimeHtml::~MimeHtml() = default;

void MimeHtml::setHtml(const QString &html) { text = html; }
const QString &MimeHtml::getHtml() const { return text; }

void MimeHtml::prepare()
{
    MimeText::prepare();
}
