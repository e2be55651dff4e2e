#pragma once
#include <QList>

#include "delivery/mail/mimepart.h"

// A container of parts separated by a boundary; the parts stay the caller's.
class MimeMultiPart : public MimePart
{
    Q_OBJECT
public:
    enum MultiPartType { Mixed = 0, Digest = 1, Alternative = 2, Related = 3, Report = 4, Signed = 5, Encrypted = 6 };
    Q_ENUM(MultiPartType)

    explicit MimeMultiPart(MultiPartType type = Related);
    ~MimeMultiPart() override;

    void setMimeType(MultiPartType type);
    MultiPartType getMimeType() const;
    const QList<MimePart *> &getParts() const;
    void addPart(MimePart *part);

    void prepare() override;

private:
    QList<MimePart *> parts;
    MultiPartType type;
};
