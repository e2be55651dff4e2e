// Writes the database scripts into the build tree: the hand-written ones with
// the time-stamp service constants filled in, and the two cadastral registers
// and the data patches from the official code lists.
//
//   stilmar_dbgen <data dir> <script source dir> <output dir>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db/tsaurls.h"

namespace {

using Row = std::map<std::string, std::string>;

// Any failure ends the run with exit status 1 after one line on standard error, so the build step
// that calls it stops at the first bad input.
[[noreturn]] void fail(const std::string &text)
{
    std::cerr << "stilmar_dbgen: " << text << std::endl;
    std::exit(1);
}

// Binary mode keeps line ends as stored, which readCsv and the byte comparison in writeFile depend
// on.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites the file only when its text changes, so the resources are not
// rebuilt for nothing.
void writeFile(const std::string &path, const std::string &text)
{
    {
        // The reader lives in its own block so the file is closed before it is truncated for
        // writing. A missing file simply falls through to the write.
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream s;
            s << in.rdbuf();
            if (s.str() == text)
                return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Testing the stream after the write and after flush also catches a failed write, not only a
    // failed open.
    if (!out || !(out << text) || !(out.flush()))
        fail("cannot write " + path);
}

// RFC 4180 records: quoted fields may hold commas, doubled quotes and line ends.
std::vector<Row> readCsv(const std::string &path)
{
    const std::string text = readFile(path);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    // A quote inside an unquoted field starts quoting mid-field, so a"b,c" reads as the single
    // field ab,c.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes a doubled quote stands for one: "x""y" gives x"y, and the lone
                // quote after y closes the quoting.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c == '\n' || c == '\r') {
            // CRLF, a lone CR and LF each end one record. A line end inside quotes was already
            // taken as text above.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            fields.push_back(field);
            field.clear();
            records.push_back(fields);
            fields.clear();
        } else {
            field += c;
        }
    }
    if (quoted)
        fail(path + ": unterminated quoted field");
    // A last record without a trailing line end is still kept. A trailing line end leaves field
    // and fields empty, so no extra record appears.
    if (!field.empty() || !fields.empty()) {
        fields.push_back(field);
        records.push_back(fields);
    }
    if (records.empty())
        fail(path + ": no header");
    const std::vector<std::string> header = records.front();
    std::vector<Row> rows;
    for (size_t r = 1; r < records.size(); ++r) {
        const auto &rec = records[r];
        // A blank line reads as a record of one empty field and is skipped, so empty lines between
        // or after records are allowed.
        if (rec.size() == 1 && rec[0].empty())
            continue;
        // r counts the header as record 0, so the first data record is reported as record 2.
        if (rec.size() != header.size())
            fail(path + ": record " + std::to_string(r + 1) + " has " + std::to_string(rec.size())
                 + " fields, the header " + std::to_string(header.size()));
        Row row;
        for (size_t f = 0; f < header.size(); ++f)
            row[header[f]] = rec[f];
        rows.push_back(row);
    }
    return rows;
}

// A missing column stops the run and names the file, so a renamed header fails loudly instead of
// yielding missing values.
const std::string &column(const Row &row, const std::string &name, const std::string &path)
{
    auto it = row.find(name);
    if (it == row.end())
        fail(path + ": no column " + name);
    return it->second;
}

// A quoted SQL text. The scripts end a statement at the first line holding a
// semicolon, so values must stay on one line.
std::string sqlText(const std::string &value)
{
    // Single quotes are doubled, so a'b becomes 'a''b'; no other character is escaped.
    std::string out = "'";
    for (char c : value) {
        if (c == '\n' || c == '\r')
            fail("line end inside a value: " + value);
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

std::string replaceAll(std::string text, const std::string &from, const std::string &to)
{
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. from must not be empty.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::string fillTemplate(const std::string &path)
{
    // Built once per run from the shared constants, so the scripts and the first-run wizard use
    // the same strings.
    static const std::vector<std::pair<std::string, const char *>> constants = {
        {"TSA_DEMO_NAME", Db::Tsa::DemoName},
        {"TSA_DEMO_URL", Db::Tsa::DemoUrl},
        {"TSA_DEMO_URL2", Db::Tsa::DemoUrl2},
        {"TSA_DEMO_USERNAME", Db::Tsa::DemoUsername},
        {"TSA_DEMO_PASSWORD", Db::Tsa::DemoPassword},
        {"TSA_PRODUCTION_NAME", Db::Tsa::ProductionName},
        {"TSA_PRODUCTION_URL", Db::Tsa::ProductionUrl},
        {"TSA_PRODUCTION_URL2", Db::Tsa::ProductionUrl2},
        {"TSA_BACKUP_NAME", Db::Tsa::BackupName},
        {"TSA_BACKUP_URL", Db::Tsa::BackupUrl},
        {"TSA_BACKUP_URL2", Db::Tsa::BackupUrl2},
    };
    std::string text = readFile(path);
    for (const auto &c : constants) {
        // The templates put each constant inside quotes.
        const std::string quoted = sqlText(c.second);
        // The quotes are part of the pattern, so '@TSA_DEMO_URL@' does not match inside
        // '@TSA_DEMO_URL2@'. Each value goes through sqlText, so a quote in a constant is doubled.
        text = replaceAll(text, "'@" + c.first + "@'", quoted);
    }
    // Any quote followed by @ that survives all substitutions stops the run, so a misspelled or
    // new placeholder never reaches the output unfilled.
    if (text.find('@') != std::string::npos && text.find("'@") != std::string::npos)
        fail(path + ": unknown placeholder");
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4)
        fail("usage: stilmar_dbgen <data dir> <script source dir> <output dir>");
    const std::string data = argv[1];
    const std::string src = argv[2];
    const std::string out = argv[3];

    writeFile(out + "/database.sql", fillTemplate(src + "/database.sql"));
    // Patches 1 to 23 are filled from their templates, except 21 and 22, which are generated below
    // from the code lists. Names are zero-padded to three digits, so 7 gives /patch.007.sql.
    for (int v = 1; v <= 23; ++v) {
        if (v == 21 || v == 22)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "/patch.%03d.sql", v);
        writeFile(out + name, fillTemplate(src + name));
    }

    const std::string officesCsv = data + "/cadastral_offices.csv";
    const std::vector<Row> offices = readCsv(officesCsv);
    // Offices get an integer key, while parent offices and areas refer to the text number. All
    // inserts run inside one transaction.
    std::string sql = "create table cadaster_offices (\n"
                      "  office integer primary key,\n"
                      "  number text not null,\n"
                      "  parent_number text references cadaster_offices(number) on update cascade on delete restrict,\n"
                      "  name text,\n"
                      "  address text,\n"
                      "  telephone text,\n"
                      "  email text\n"
                      ");\n\nbegin transaction;\n";
    for (const Row &o : offices) {
        const auto col = [&](const char *n) { return column(o, n, officesCsv); };
        // Three address lines joined by a backslash and "n"; a patch turns them into line feeds.
        const std::string address = col("address_line1") + "\\n" + col("address_line2") + "\\n" + col("address_line3");
        sql += "insert into cadaster_offices (number, parent_number, name, address, telephone, email) values ("
               + sqlText(col("number")) + ", " + sqlText(col("parent_number")) + ", " + sqlText(col("name")) + ", "
               + sqlText(address) + ", " + sqlText(col("telephone")) + ", " + sqlText(col("email")) + ");\n";
    }
    sql += "commit;\n";
    writeFile(out + "/cadaster_offices.sql", sql);

    const std::string areasCsv = data + "/cadastral_areas.csv";
    const std::vector<Row> areas = readCsv(areasCsv);
    sql = "create table cadaster_areas (\n"
          "  cadaster integer primary key,\n"
          "  number text not null,\n"
          "  name text,\n"
          "  office_number text not null references cadaster_offices(number) on update cascade on delete cascade\n"
          ");\n\nbegin transaction;\n";
    // patch.022 collects one update per area whose office number in the list is 714, wrapped in
    // its own begin and commit.
    std::string patch22 = "begin;\n";
    for (const Row &a : areas) {
        const auto col = [&](const char *n) { return column(a, n, areasCsv); };
        sql += "insert into cadaster_areas (number, name, office_number) values (" + sqlText(col("number")) + ", "
               + sqlText(col("name")) + ", " + sqlText(col("office_number")) + ");\n";
        if (col("office_number") == "714")
            patch22 += "update cadaster_areas set office_number = '714' where number = " + sqlText(col("number")) + ";\n";
    }
    sql += "commit;\n";
    patch22 += "commit;\n";
    writeFile(out + "/cadaster_areas.sql", sql);
    writeFile(out + "/patch.022.sql", patch22);

    const std::string dsCsv = data + "/cadastral_offices_ds.csv";
    std::string patch21 = "begin;\n";
    for (const Row &d : readCsv(dsCsv)) {
        const std::string &ds = column(d, "ds", dsCsv);
        // Offices with an empty ds value get no update, so the patch touches only rows that have
        // one.
        if (ds.empty())
            continue;
        patch21 += "update cadaster_offices set ds = " + sqlText(ds) + " where number = "
                   + sqlText(column(d, "number", dsCsv)) + ";\n";
    }
    patch21 += "commit;\n";
    writeFile(out + "/patch.021.sql", patch21);
    return 0;
}
