#pragma once
// PDF changes written as incremental updates: the original bytes stay as
// they are (so earlier signatures keep verifying) and the changed and new
// objects follow with their own cross-reference section.
#include "tools/fexlo/outputfile.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFile>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace Fexlo {

class PdfDocument
{
public:
    // Fails with InputNotFound or InputNotPdf.
    explicit PdfDocument(const QString &path);

    QPDF &qpdf() { return *m_qpdf; }
    const QString &path() const { return m_path; }
    QPDFObjectHandle root() { return m_qpdf->getRoot(); }
    // The first leaf of the page tree; fails with InputNotPdf when there is none.
    QPDFObjectHandle firstPage();
    // Where "%PDF-" starts: every offset inside the document counts from it.
    qint64 headerOffset() const { return m_headerOffset; }
    // Lets go of the file (its mapping and handle) and of what was read from
    // it: an office share replaces no file that is open. Nothing of the
    // document may be used afterwards.
    void release();

private:
    friend class Increment;
    [[noreturn]] void encrypted() const;

    QString m_path;
    std::unique_ptr<QFile> m_mapped; // the file's bytes, as qpdf reads them
    std::unique_ptr<QPDF> m_qpdf = std::make_unique<QPDF>(); // reads m_mapped: goes first
    qint64 m_headerOffset = 0;
    qint64 m_lastXref = -1;
    bool m_xrefStream = false;
};

class Increment
{
public:
    // Copies the document's bytes into the output.
    Increment(PdfDocument &doc, OutputFile &out);

    QPDF &qpdf() { return m_doc.qpdf(); }
    OutputFile &out() { return m_out; }

    // A new indirect object whose content the caller writes itself.
    QPDFObjGen reserve();
    // A new indirect object holding the given direct one.
    QPDFObjectHandle makeIndirect(QPDFObjectHandle object);
    // Writes an indirect object (changed or new) with its current content.
    void writeObject(QPDFObjectHandle object);
    void beginObject(QPDFObjGen og);
    void endObject();
    // The output position as the document counts it (from its header).
    qint64 pos() const;
    // Cross-reference section and trailer; the increment is complete.
    void finish();
    // Releases the document, then puts the output in place (OutputFile::commit).
    void commit();

private:
    PdfDocument &m_doc;
    OutputFile &m_out;
    std::map<int, std::pair<int, qint64>> m_offsets; // id -> generation, offset
    int m_nextId = 1;
};

// A dictionary entry that may be an indirect object: the object to modify
// and to write again when the entry changes.
QPDFObjectHandle ownerOf(QPDFObjectHandle container, QPDFObjectHandle value);

QByteArray pdfDate(const QDateTime &time);

// Raises the document's version (catalog /Version) to target; with
// onlyIfLower a document already at or above it is left as it is.
void updateVersion(const QString &input, const QString &output, const QString &target,
                   bool onlyIfLower, bool force);

struct Attachment {
    QString file;
    std::optional<QString> name;
    std::optional<QString> description;
    bool append = true;
};
// Embeds a file; the name actually used is returned (a taken name is made unique).
QString attach(const QString &input, const QString &output, const Attachment &attachment, bool force);

} // namespace Fexlo
