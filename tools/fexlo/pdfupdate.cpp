/*
 * Writes incremental updates to a PDF: the input is copied byte for byte and new or changed
 * objects, a cross-reference section and a trailer are appended. PdfDocument finds the header
 * offset and the last cross-reference section, notes whether that section is a table or a stream,
 * and loads the file through qpdf from a memory map. It refuses encrypted files. Increment numbers
 * new objects, records each object's offset relative to the header, and in finish writes a section
 * of the same kind, whose /Prev points back to the old one. Calls go: construct Increment, write
 * objects, finish, then commit, which releases the document before the output replaces the target.
 * updateVersion and attach are built on this sequence.
 */
#include "tools/fexlo/pdfupdate.h"

#include "tools/fexlo/failure.h"
#include "platform/systemerror.h"

#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QUtil.hh>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QVersionNumber>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

namespace Fexlo {

namespace {

// The offset of the last "startxref" keyword, searched backwards block by
// block: readers accept bytes after the last %%EOF, so it may lie anywhere.
qint64 lastStartXref(QFile &file)
{
    // Blocks are 64 KiB, taken from the end backwards, and the first match found is the last
    // keyword in the file. If no block contains it, the result is -1.
    constexpr qint64 Block = 64 * 1024;
    const QByteArray keyword("startxref");
    qint64 end = file.size();
    while (end > 0) {
        const qint64 start = std::max<qint64>(0, end - Block);
        file.seek(start);
        // Overlap so a keyword across two blocks is found.
        const QByteArray block = file.read(std::min<qint64>(file.size(), end + keyword.size()) - start);
        const qsizetype at = block.lastIndexOf(keyword);
        if (at >= 0)
            return start + at;
        end = start;
    }
    return -1;
}

// Qt's toStdString yields UTF-8, the form the qpdf string calls here take.
std::string utf8(const QString &s) { return s.toStdString(); }

} // namespace

// Fails with InputNotFound, or with InputNotPdf for a missing header, a failed parse, encryption,
// or a last cross-reference section that cannot be found.
PdfDocument::PdfDocument(const QString &path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
    QFile file(m_path);
    if (!QFileInfo(m_path).isFile() || !file.open(QIODevice::ReadOnly))
        fail(InputNotFound, QStringLiteral("Vstupní soubor %1 nebyl nalezen.").arg(m_path));
    // Readers take a header anywhere in the first 1024 bytes and count every
    // offset in the file from it.
    m_headerOffset = file.read(1024).indexOf("%PDF-");
    if (m_headerOffset < 0)
        fail(InputNotPdf, QStringLiteral("Soubor %1 není PDF dokument.").arg(m_path));

    // The last cross-reference section is the one an increment points back to.
    const qint64 at = lastStartXref(file);
    // qpdf looks for the trailer only near the end and falls back to a
    // reconstruction that fails for cross-reference streams; it reads the
    // file up to the %%EOF that ends the last section, as readers do.
    qint64 readable = file.size();
    if (at >= 0) {
        // 9 is the length of "startxref". The first line after it holds the section's offset,
        // counted from the header.
        file.seek(at + 9);
        bool ok = false;
        const QByteArray tail = file.read(1024);
        const QByteArray number = tail.trimmed().split('\n').value(0).split('\r').value(0).trimmed();
        m_lastXref = number.toLongLong(&ok);
        // The offset must be positive and lie inside the file once the header offset is added;
        // otherwise it is marked unusable.
        if (!ok || m_lastXref <= 0 || m_headerOffset + m_lastXref >= file.size())
            m_lastXref = -1;
        // The end of the readable part is just past that %%EOF, which is 5 bytes. For example, at
        // 5000 and "%%EOF" at index 12 of tail give readable = 5000+9+12+5 = 5026.
        const qsizetype eof = tail.indexOf("%%EOF");
        if (eof >= 0)
            readable = at + 9 + eof + 5;
    }
    if (m_lastXref > 0) {
        file.seek(m_headerOffset + m_lastXref);
        const QByteArray head = file.read(32).trimmed();
        // A classic section starts with "xref". A stream section starts with the "N G obj" of its
        // object, so it starts with a digit. Anything else makes the offset unusable.
        if (head.startsWith("xref"))
            m_xrefStream = false;
        else if (!head.isEmpty() && std::isdigit(static_cast<unsigned char>(head.at(0))))
            m_xrefStream = true;
        else
            m_lastXref = -1;
    }
    file.close();

    try {
        m_qpdf->setSuppressWarnings(true);
        // qpdf reads a file on disk in many small reads and seeks (one per
        // cross-reference entry); a mapped file costs none of them.
        m_mapped = std::make_unique<QFile>(m_path);
        // An empty or unmappable file falls back to qpdf reading it from disk.
        const uchar *mapped = m_mapped->open(QIODevice::ReadOnly) && m_mapped->size() > 0
                                  ? m_mapped->map(0, m_mapped->size()) : nullptr;
        // Only the bytes up to the last section's %%EOF are given to qpdf. The map stays in
        // m_mapped until release(), because qpdf reads from it on demand.
        if (mapped)
            m_qpdf->processMemoryFile(QFile::encodeName(m_path).constData(), reinterpret_cast<const char *>(mapped),
                                      size_t(std::min(readable, m_mapped->size())));
        else
            m_qpdf->processFile(QFile::encodeName(m_path).constData());
        // Only the catalog and the page tree's root are looked at: walking
        // every page would read the whole of a large document.
        if (!m_qpdf->getRoot().isDictionary() || !m_qpdf->getRoot().getKey("/Pages").isDictionary())
            fail(InputNotPdf, QStringLiteral("Soubor %1 není platný PDF dokument.").arg(m_path));
    } catch (const QPDFExc &e) {
        // A user password stops qpdf before it can tell that the file is
        // encrypted; to the user it is the same refusal.
        if (e.getErrorCode() == qpdf_e_password)
            encrypted();
        // Gives the byte position when qpdf reports one.
        fail(InputNotPdf, e.getFilePosition() > 0
                              ? QStringLiteral("Soubor %1 není platný PDF dokument (chyba na pozici %2).")
                                    .arg(m_path).arg(e.getFilePosition())
                              : QStringLiteral("Soubor %1 není platný PDF dokument.").arg(m_path));
    } catch (const std::exception &) {
        fail(InputNotPdf, QStringLiteral("Soubor %1 není platný PDF dokument.").arg(m_path));
    }
    // Some encrypted files open without a password; they are refused here too.
    if (m_qpdf->isEncrypted())
        encrypted();
    // An update must point back to a readable cross-reference section.
    if (m_lastXref < 0)
        fail(InputNotPdf, QStringLiteral("Soubor %1 má poškozenou tabulku odkazů.").arg(m_path));
}

void PdfDocument::release()
{
    // qpdf goes first, so it never holds a pointer into memory that has already been unmapped.
    // After this, doc must not be used again.
    m_qpdf.reset();
    m_mapped.reset();
}

void PdfDocument::encrypted() const
{
    fail(InputNotPdf, QStringLiteral("Soubor %1 je šifrovaný; šifrované PDF nelze upravit.").arg(m_path));
}

// Follows the first kid down from the page tree root until it reaches a node without /Kids.
QPDFObjectHandle PdfDocument::firstPage()
{
    QPDFObjectHandle node = root().getKey("/Pages");
    std::set<QPDFObjGen> seen;
    while (node.isDictionary() && node.getKey("/Kids").isArray()) {
        // Revisiting an indirect node means the tree loops, so the descent stops there.
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            break;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.getArrayNItems() == 0)
            break;
        node = kids.getArrayItem(0);
    }
    // The result must be an indirect leaf dictionary, since it is referenced from the widget's /P
    // and rewritten by number. An empty /Kids, a loop or a malformed node fails with InputNotPdf.
    if (!node.isDictionary() || !node.isIndirect() || node.getKey("/Kids").isArray())
        fail(InputNotPdf, QStringLiteral("Soubor %1 nemá žádnou stránku.").arg(m_path));
    return node;
}

Increment::Increment(PdfDocument &doc, OutputFile &out)
    : m_doc(doc), m_out(out)
{
    // The copy ends with an end-of-line so that the first appended "N 0 obj" starts on its own
    // line.
    const char last = copyInto(doc.path(), out);
    if (last != '\n' && last != '\r')
        out.write("\n");

    // New objects are numbered here rather than by qpdf, which would first
    // read every object of the file to find dangling references.
    QPDFObjectHandle size = qpdf().getTrailer().getKey("/Size");
    // The next number is at least 1 and lies above both the trailer's /Size and every number in
    // the cross-reference table.
    m_nextId = size.isInteger() ? std::max(1, size.getIntValueAsInt()) : 1;
    for (const auto &entry : qpdf().getXRefTable())
        m_nextId = std::max(m_nextId, entry.first.getObj() + 1);
}

// Registers an empty dictionary under the new number, so that getObject resolves it and references
// to it unparse as "N 0 R". The generation is always 0.
QPDFObjGen Increment::reserve()
{
    const QPDFObjGen og(m_nextId++, 0);
    qpdf().replaceObject(og, QPDFObjectHandle::newDictionary());
    return og;
}

QPDFObjectHandle Increment::makeIndirect(QPDFObjectHandle object)
{
    const QPDFObjGen og = reserve();
    qpdf().replaceObject(og, object);
    return qpdf().getObject(og);
}

// Records the generation and the header-relative offset under the object number. Writing the same
// number again replaces the earlier entry.
void Increment::beginObject(QPDFObjGen og)
{
    m_offsets[og.getObj()] = {og.getGen(), pos()};
    m_out.write(QByteArray::number(og.getObj()) + ' ' + QByteArray::number(og.getGen()) + " obj\n");
}

void Increment::commit()
{
    // The input is released first so that it is no longer open when the output is renamed over the
    // target, which may be the same file.
    m_doc.release();
    m_out.commit();
}

// For example, a header at byte 3 and an output position of 1003 give offset 1000.
qint64 Increment::pos() const { return m_out.pos() - m_doc.m_headerOffset; }

void Increment::endObject() { m_out.write("\nendobj\n"); }

void Increment::writeObject(QPDFObjectHandle object)
{
    beginObject(object.getObjGen());
    // unparseResolved writes the object's own body instead of "N G R"; references to other
    // indirect objects stay as references.
    m_out.write(QByteArray::fromStdString(object.unparseResolved()));
    endObject();
}

void Increment::finish()
{
    QPDFObjectHandle trailer = qpdf().getTrailer();
    int size = 0;
    if (trailer.getKey("/Size").isInteger())
        size = trailer.getKey("/Size").getIntValueAsInt();
    // /Size must exceed every written number and every reserved one, even a number reserved but
    // never written.
    if (!m_offsets.empty())
        size = std::max(size, m_offsets.rbegin()->first + 1);
    size = std::max(size, m_nextId);

    // /Info is carried over only when indirect, and /ID is written with its values resolved. /Prev
    // chains this section to the previous one.
    QByteArray common = "/Root " + QByteArray::fromStdString(trailer.getKey("/Root").unparse());
    if (trailer.getKey("/Info").isIndirect())
        common += " /Info " + QByteArray::fromStdString(trailer.getKey("/Info").unparse());
    if (trailer.getKey("/ID").isArray())
        common += " /ID " + QByteArray::fromStdString(trailer.getKey("/ID").unparseResolved());
    common += " /Prev " + QByteArray::number(m_doc.m_lastXref);

    // Subsections: runs of consecutive object numbers.
    auto runs = [](const std::map<int, std::pair<int, qint64>> &entries) {
        std::vector<std::pair<int, int>> out;
        for (const auto &e : entries) {
            if (!out.empty() && out.back().first + out.back().second == e.first)
                ++out.back().second;
            else
                out.push_back({e.first, 1});
        }
        return out;
    };

    if (!m_doc.m_xrefStream) {
        const qint64 xrefAt = pos();
        QByteArray x = "xref\n";
        for (const auto &run : runs(m_offsets)) {
            x += QByteArray::number(run.first) + ' ' + QByteArray::number(run.second) + '\n';
            for (int id = run.first; id < run.first + run.second; ++id) {
                const auto &e = m_offsets.at(id);
                // Each entry is exactly 20 bytes: a 10-digit offset, a 5-digit generation and "
                // n\r\n".
                x += QByteArray::number(e.second).rightJustified(10, '0') + ' '
                     + QByteArray::number(e.first).rightJustified(5, '0') + " n\r\n";
            }
        }
        x += "trailer\n<< /Size " + QByteArray::number(size) + ' ' + common + " >>\nstartxref\n"
             + QByteArray::number(xrefAt) + "\n%%EOF\n";
        m_out.write(x);
        return;
    }

    // The original ends in a cross-reference stream: continue in kind.
    const int xrefId = size;
    size = xrefId + 1;
    const qint64 xrefAt = pos();
    m_offsets[xrefId] = {0, xrefAt};
    QByteArray data;
    QByteArray index;
    for (const auto &run : runs(m_offsets)) {
        index += QByteArray::number(run.first) + ' ' + QByteArray::number(run.second) + ' ';
        for (int id = run.first; id < run.first + run.second; ++id) {
            const auto &e = m_offsets.at(id);
            // /W [1 8 2] means type 1, an 8-byte big-endian offset and a 2-byte generation. For
            // example, offset 1000 with generation 0 gives 01, seven zero bytes, 03 E8, then 00
            // 00.
            data += char(1);
            for (int shift = 56; shift >= 0; shift -= 8)
                data += char((e.second >> shift) & 0xff);
            data += char((e.first >> 8) & 0xff);
            data += char(e.first & 0xff);
        }
    }
    // The stream data is written unfiltered, so /Length is simply the data size.
    QByteArray x = QByteArray::number(xrefId) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(size)
                   + " /W [1 8 2] /Index [" + index.trimmed() + "] " + common + " /Length "
                   + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n"
                   + QByteArray::number(xrefAt) + "\n%%EOF\n";
    m_out.write(x);
}

QPDFObjectHandle ownerOf(QPDFObjectHandle container, QPDFObjectHandle value)
{
    // An indirect value is itself the object to rewrite; a direct one lives inside container,
    // which must be rewritten instead.
    return value.isIndirect() ? value : container;
}

QByteArray pdfDate(const QDateTime &time)
{
    // For example, an offset of +7200 seconds is 120 minutes and gives "+02'00'". UTC gives "Z".
    const int offset = time.offsetFromUtc();
    QByteArray s = "D:" + time.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    if (offset == 0)
        return s + 'Z';
    const int minutes = std::abs(offset) / 60;
    return s + (offset < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') + '\''
           + QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
}

namespace {

QVersionNumber parseVersion(std::string text)
{
    // A version taken from a name may carry a leading slash; for example, "/1.7" parses as 1.7.
    if (!text.empty() && text.front() == '/')
        text.erase(0, 1);
    return QVersionNumber::fromString(QString::fromStdString(text));
}

void finishUnchanged(const QString &input, const QString &output, bool force)
{
    // canonicalFilePath resolves links and is empty for a file that does not exist. Output that is
    // the input itself is left as it is.
    const QString canonicalInput = QFileInfo(input).canonicalFilePath();
    if (!canonicalInput.isEmpty() && canonicalInput == QFileInfo(output).canonicalFilePath())
        return;
    OutputFile out(output, force);
    copyInto(input, out);
    out.commit();
}

} // namespace

void updateVersion(const QString &input, const QString &output, const QString &target,
                   bool onlyIfLower, bool force)
{
    const QVersionNumber wanted = QVersionNumber::fromString(target);
    // Only major.minor is accepted, with major 1 or 2: "1.7" passes, while "1" and "3.0" fail with
    // BadArguments.
    if (wanted.segmentCount() != 2 || wanted.majorVersion() < 1 || wanted.majorVersion() > 2)
        fail(BadArguments, QStringLiteral("Neplatná verze PDF: %1").arg(target));
    PdfDocument doc(input);
    QPDFObjectHandle root = doc.root();
    QVersionNumber current = parseVersion(doc.qpdf().getPDFVersion());
    // The effective version is the higher of the header's version and the catalog's /Version.
    if (root.getKey("/Version").isName())
        current = std::max(current, parseVersion(root.getKey("/Version").getName()));
    // The header cannot be lowered by an update, and a catalog entry only
    // raises the version; a document at or above the target keeps its own.
    if (current >= wanted || (!onlyIfLower && current == wanted)) {
        // Released so that the input is not held open while the copy replaces the target.
        doc.release();
        finishUnchanged(input, output, force);
        return;
    }
    OutputFile out(output, force);
    Increment inc(doc, out);
    // Rewriting the catalog with a higher /Version raises the version without touching the header.
    root.replaceKey("/Version", QPDFObjectHandle::newName("/" + utf8(target)));
    inc.writeObject(root);
    inc.finish();
    inc.commit();
}

namespace {

// Appends " (N)" before the last suffix, counting from 2. For example, "report.pdf" becomes
// "report (2).pdf" and "a.tar.gz" becomes "a.tar (2).gz". A name like ".bashrc" or "README" gets "
// (2)" at its end.
QString uniqueName(const QString &wanted, const std::vector<QString> &taken)
{
    auto isTaken = [&](const QString &n) { return std::find(taken.begin(), taken.end(), n) != taken.end(); };
    if (!isTaken(wanted))
        return wanted;
    const QFileInfo info(wanted);
    const QString base = info.completeBaseName().isEmpty() ? wanted : info.completeBaseName();
    const QString suffix = info.completeBaseName().isEmpty() || info.suffix().isEmpty()
                               ? QString() : QStringLiteral(".") + info.suffix();
    for (int i = 2;; ++i) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(i).arg(suffix);
        if (!isTaken(candidate))
            return candidate;
    }
}

// Deflates a file into the output; returns the number of bytes written and
// the size of the original.
std::pair<qint64, qint64> writeDeflated(const QString &path, OutputFile &out)
{
    QFile in(path);
    QString reason;
    if (!openFileForReading(in, &reason))
        fail(AttachFailed, QStringLiteral("Přikládaný soubor %1 nelze otevřít: %2").arg(path, reason));
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK)
        fail(Internal, QStringLiteral("Komprese selhala."));
    QByteArray inBuf(1 << 20, Qt::Uninitialized);
    QByteArray outBuf(1 << 20, Qt::Uninitialized);
    qint64 written = 0;
    qint64 read = 0;
    bool end = false;
    while (!end) {
        errno = 0;
        const qint64 n = in.read(inBuf.data(), inBuf.size());
        if (n < 0) {
            const int error = errno;
            deflateEnd(&z);
            fail(AttachFailed, QStringLiteral("Čtení souboru %1 selhalo: %2").arg(path, systemErrorText(error ? error : EIO)));
        }
        read += n;
        // A read of 0 bytes marks the end of input and switches deflate to Z_FINISH, which flushes
        // the remaining output.
        end = n == 0;
        z.next_in = reinterpret_cast<Bytef *>(inBuf.data());
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = reinterpret_cast<Bytef *>(outBuf.data());
            z.avail_out = static_cast<uInt>(outBuf.size());
            deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
            const qint64 produced = outBuf.size() - z.avail_out;
            out.write(outBuf.constData(), produced);
            written += produced;
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return {written, read};
}

} // namespace

QString attach(const QString &input, const QString &output, const Attachment &attachment, bool force)
{
    const QFileInfo fileInfo(attachment.file);
    // Fails with AttachFailed, before the PDF is opened, when the attachment is missing or
    // unreadable.
    if (!fileInfo.isFile() || !fileInfo.isReadable())
        fail(AttachFailed, QStringLiteral("Přikládaný soubor %1 nebyl nalezen.").arg(fileInfo.absoluteFilePath()));
    PdfDocument doc(input);
    QPDF &qpdf = doc.qpdf();
    QPDFObjectHandle root = doc.root();

    QPDFObjectHandle names = root.getKey("/Names");
    QPDFObjectHandle namesOwner = ownerOf(root, names);
    if (!names.isDictionary()) {
        names = QPDFObjectHandle::newDictionary();
        root.replaceKey("/Names", names);
        // A /Names dictionary created here is direct, so the catalog is what must be rewritten.
        namesOwner = root;
    }

    // Existing entries, kept in a flat tree that replaces the old one.
    std::vector<std::pair<std::string, QPDFObjectHandle>> entries; // key as UTF-8, value
    std::vector<QString> taken;
    QPDFObjectHandle tree = names.getKey("/EmbeddedFiles");
    // Existing attachments are kept only with append. Otherwise the new tree holds just this file,
    // and the old entries are no longer reachable.
    if (tree.isDictionary() && attachment.append) {
        try {
            QPDFNameTreeObjectHelper helper(tree, qpdf);
            for (const auto &entry : helper) {
                entries.push_back({entry.first, entry.second});
                taken.push_back(QString::fromStdString(entry.first));
            }
        } catch (const std::exception &e) {
            fail(AttachFailed, QStringLiteral("Seznam přiložených souborů nelze přečíst: %1")
                                   .arg(QString::fromStdString(e.what())));
        }
    }
    // An empty or absent name falls back to the file's own name, made unique among the kept
    // entries.
    QString name = attachment.name && !attachment.name->isEmpty() ? *attachment.name : fileInfo.fileName();
    name = uniqueName(name, taken);

    OutputFile out(output, force);
    Increment inc(doc, out);

    const QPDFObjGen streamId = inc.reserve();
    // /Length refers to a separate object because the compressed size is known only after the data
    // has been written.
    const QPDFObjGen lengthId = inc.reserve();
    QPDFObjectHandle params = QPDFObjectHandle::newDictionary();
    params.replaceKey("/Size", QPDFObjectHandle::newInteger(fileInfo.size()));
    params.replaceKey("/ModDate", QPDFObjectHandle::newString(pdfDate(fileInfo.lastModified()).toStdString()));
    inc.beginObject(streamId);
    out.write("<< /Type /EmbeddedFile /Filter /FlateDecode /Length " + QByteArray::number(lengthId.getObj())
              + " 0 R /Params " + QByteArray::fromStdString(params.unparse()) + " >>\nstream\n");
    const auto [length, size] = writeDeflated(attachment.file, out);
    // A size that differs from the one taken before the copy means the file changed meanwhile;
    // /Size in /Params would then be wrong.
    if (size != fileInfo.size())
        fail(AttachFailed, QStringLiteral("Soubor %1 se během přikládání změnil.").arg(attachment.file));
    // The end-of-line before endstream is not counted in /Length.
    out.write("\nendstream");
    inc.endObject();
    inc.beginObject(lengthId);
    out.write(QByteArray::number(length));
    inc.endObject();

    QPDFObjectHandle streamRef = qpdf.getObject(streamId);
    QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
    ef.replaceKey("/F", streamRef);
    // /F and /UF both point at the same stream.
    ef.replaceKey("/UF", streamRef);
    QPDFObjectHandle spec = QPDFObjectHandle::newDictionary();
    spec.replaceKey("/Type", QPDFObjectHandle::newName("/Filespec"));
    spec.replaceKey("/F", QPDFObjectHandle::newUnicodeString(utf8(name)));
    spec.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(utf8(name)));
    if (attachment.description && !attachment.description->isEmpty())
        spec.replaceKey("/Desc", QPDFObjectHandle::newUnicodeString(utf8(*attachment.description)));
    spec.replaceKey("/EF", ef);
    spec = inc.makeIndirect(spec);
    inc.writeObject(spec);

    // Sorted by the text of the keys, the order in which qpdf looks them up.
    entries.push_back({utf8(name), spec});
    // std::string compares UTF-8 bytes. A stable sort keeps existing duplicate keys in their old
    // order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QPDFObjectHandle array = QPDFObjectHandle::newArray();
    for (const auto &entry : entries) {
        array.appendItem(QPDFObjectHandle::newUnicodeString(entry.first));
        array.appendItem(entry.second);
    }
    // The new tree is flat, a single /Names array, and replaces any /Kids tree. Old tree objects
    // stay in the earlier bytes but are no longer referenced.
    QPDFObjectHandle newTree = QPDFObjectHandle::newDictionary();
    newTree.replaceKey("/Names", array);
    newTree = inc.makeIndirect(newTree);
    inc.writeObject(newTree);

    names.replaceKey("/EmbeddedFiles", newTree);
    // Rewrites /Names itself when indirect, otherwise the catalog that holds it.
    inc.writeObject(namesOwner);
    inc.finish();
    inc.commit();
    // Returns the name actually used, after any " (N)" suffix was added.
    return name;
}

} // namespace Fexlo
