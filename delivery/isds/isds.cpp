/*
 * Implements the C-style layer over the gSOAP runtime that sends a data-box message. A connection
 * record carries the runtime context, the TLS setup, the endpoints and the login. After each call
 * it also holds the call's facts: the layer error, runtime code, HTTP status, system error, bytes
 * received, fault texts and any refused id. ws_create_message builds the envelope and file array
 * in a CallMemory that lives for the call, and exchange sends and receives within time bounds it
 * computes. The answer's status and id are checked before an id is handed back for the caller to
 * free. Attachments sit on a circular doubly linked ring, and logging goes to stderr with the dump
 * masking the login.
 */
#include "delivery/isds/isds.h"

#include "platform/truststore/peername.h"

#include "isdsgenH.h"
// The runtime looks the XML namespace table up under this global name; this
// is the one definition in the program.
#include "dmOperationsBinding.nsmap"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// A message is printed only when its level is at most this value, which isds_set_debug_level sets.
std::atomic<int> logLevel{-1};
// Copied into each record at init; isds_set_tls only ever stores 1.
std::atomic<int> tlsSwitch{1};

// Used when init is given a null host.
const char *const defaultHost = "ws1.czebox.cz";

void isdsLog(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Prints the level's tag, the formatted text and a newline, and flushes after each message.
void isdsLog(int level, const char *format, ...)
{
    if (level > logLevel.load())
        return;
    const char *tag = "DEBUG";
    switch (level) {
    case ISDS_LOG_ERROR: tag = "ERROR"; break;
    case ISDS_LOG_WARNING: tag = "WARNING"; break;
    case ISDS_LOG_INFO: tag = "INFO"; break;
    default: break;
    }
    std::fprintf(stderr, "%s ", tag);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

#define ISDS_START() isdsLog(ISDS_LOG_DEBUG, "%s(): start", __func__)

// A copy to free(), of at most `limit` bytes of the text.
char *copyText(const char *text, size_t limit = SIZE_MAX)
{
    if (!text)
        return nullptr;
    // strnlen stops at the limit, so with a limit of 4, "abcdef" is copied as "abcd". A null text
    // stays null, and a failed malloc also returns null.
    const size_t n = strnlen(text, limit);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (copy) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

char *endpoint(const char *host, const char *path)
{
    const bool hasScheme = std::strncmp(host, "https://", 8) == 0 || std::strncmp(host, "http://", 7) == 0;
    std::string url;
    try {
        if (!hasScheme)
            url = "https://";
        url += host;
        url += path;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return copyText(url.c_str());
}

// Runs once per process, however many records are made.
void initTlsOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        soap_ssl_init();
        // A peer that drops the TLS session would otherwise end the whole
        // program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
    });
}

// Standard Base64 with "=" padding, used here to find the Basic login in dumps: "ab" gives "YWI="
// and "a" gives "YQ==".
std::string base64(const std::string &in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

void maskAll(std::string &text, const std::string &secret)
{
    if (secret.empty())
        return;
    // The search resumes 8 characters past the start of the replacement, which is the mask's
    // length, so text already masked is not searched again.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
        text.replace(at, secret.size(), "********");
}

// What the dump shows of the traffic: never the login.
std::string redacted(const isds_conn *conn, const char *buf, size_t len)
{
    // The Authorization line is rewritten first, keeping its CR: "Authorization: Basic abc\r"
    // becomes "Authorization: ********\r". end is then moved so the next line starts right after
    // the rewritten one.
    std::string text(buf, len);
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string::npos)
            end = text.size();
        static const char header[] = "authorization:";
        if (end - line >= sizeof header - 1 && strncasecmp(text.c_str() + line, header, sizeof header - 1) == 0) {
            const size_t cut = (end > line && text[end - 1] == '\r') ? end - 1 : end;
            const std::string shown = "Authorization: ********";
            text.replace(line, cut - line, shown);
            end = line + shown.size() + (cut < end ? 1 : 0);
        }
        line = end + 1;
    }
    // Then the Base64 of "user:password" and the bare password are masked wherever else they
    // appear, such as in the body.
    const std::string user = conn->username ? conn->username : "";
    const std::string pass = conn->password ? conn->password : "";
    maskAll(text, base64(user + ":" + pass));
    maskAll(text, pass);
    return text;
}

const char *const stars = "**************************************************";

// The redacted text is built only at debug level, and the bytes go out unchanged through the saved
// function.
int dumpSend(struct soap *soap, const char *buf, size_t len)
{
    auto *conn = static_cast<isds_conn *>(soap->user);
    isdsLog(ISDS_LOG_DEBUG, ">>>>>>>>__SEND__>>>>>>>>__________________________");
    if (logLevel.load() >= ISDS_LOG_DEBUG) {
        const std::string shown = redacted(conn, buf, len);
        isdsLog(ISDS_LOG_DEBUG, "%.*s\n", (int)shown.size(), shown.data());
    }
    isdsLog(ISDS_LOG_DEBUG, "%s", stars);
    // While dumping, the record holds the runtime's own function.
    return conn->send_hook(soap, buf, len);
}

// Reads first, then shows only the n bytes actually received.
size_t dumpRecv(struct soap *soap, char *buf, size_t len)
{
    auto *conn = static_cast<isds_conn *>(soap->user);
    const size_t n = conn->recv_hook(soap, buf, len);
    isdsLog(ISDS_LOG_DEBUG, "<<<<<<<<__RECEIVE__<<<<<<<<_______________________");
    if (logLevel.load() >= ISDS_LOG_DEBUG) {
        const std::string shown = redacted(conn, buf, n);
        isdsLog(ISDS_LOG_DEBUG, "%.*s\n", (int)shown.size(), shown.data());
    }
    isdsLog(ISDS_LOG_DEBUG, "%s", stars);
    return n;
}

long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Verification runs inside the handshake of the calling thread; the reason
// a certificate was refused is kept here until the call reads it.
thread_local int verifyError = 0;

// Keeps OpenSSL's verdict and records only the first failure seen in the handshake.
int verifyServer(int ok, X509_STORE_CTX *store)
{
    if (!ok && !verifyError)
        verifyError = X509_STORE_CTX_get_error(store);
    return ok;
}

// Notes when data last came, to tell a silent peer from a dropped connection.
size_t timedRecv(struct soap *soap, char *buf, size_t len)
{
    // Reads through call_recv, the function exchange found in place, so this also works in front
    // of the dump hook. Only a read that brought data moves the mark.
    auto *conn = static_cast<isds_conn *>(soap->user);
    const size_t n = conn->call_recv(soap, buf, len);
    if (n > 0)
        conn->last_data_ms = nowMs();
    return n;
}

// White space and the characters that show as nothing: an id made only of
// them names no message.
bool invisible(unsigned long c)
{
    return c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

bool blank(const char *text)
{
    // ASCII bytes must be white space, and a two- or three-byte UTF-8 sequence must decode to an
    // invisible character. A four-byte lead, a stray continuation byte or a cut sequence counts as
    // visible text. A null or empty id counts as blank.
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (p && *p) {
        if (*p < 0x80) {
            if (!std::isspace(*p))
                return false;
            ++p;
            continue;
        }
        // A UTF-8 sequence of two or three bytes; anything else is text.
        unsigned long c = 0;
        int more = 0;
        if ((*p & 0xE0) == 0xC0) {
            c = *p & 0x1F;
            more = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            c = *p & 0x0F;
            more = 2;
        } else {
            return false;
        }
        for (++p; more > 0; --more, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            c = c << 6 | (*p & 0x3F);
        }
        if (!invisible(c))
            return false;
    }
    return true;
}

// Runs before each call and when a record is released, so facts from an earlier call never mix
// with new ones.
void clearCallFacts(isds_conn *conn)
{
    std::free(conn->fault_string);
    std::free(conn->fault_detail);
    std::free(conn->refused_id);
    conn->fault_string = conn->fault_detail = conn->refused_id = nullptr;
    conn->http_status = conn->sys_errno = conn->request_sent = conn->timed_out = conn->tls_verify_error = 0;
    conn->received = 0;
}

} // namespace

int isds_set_debug_level(int level)
{
    ISDS_START();
    logLevel = level;
    return level;
}

int isds_get_debug_level()
{
    return logLevel.load();
}

int isds_set_tls(int on)
{
    ISDS_START();
    // Basic login over an unverified connection would give the password to
    // whoever answers; the switch stays on.
    if (!on)
        isdsLog(ISDS_LOG_WARNING, "isds_set_tls(): TLS verification cannot be switched off");
    tlsSwitch = 1;
    return tlsSwitch.load();
}

int isds_get_tls()
{
    return tlsSwitch.load();
}

// Zeroes the record first, so every failure path can hand it to isds_conn_done, which frees only
// what was set. A null CA file, for example, leaves the record released with ISDS_ERR_TLS and
// soap_code 0.
int isds_conn_init(isds_conn *conn, const char *cacerts_file, const char *host)
{
    ISDS_START();
    std::memset(conn, 0, sizeof *conn);

    conn->soap = soap_new1(SOAP_XML_STRICT | SOAP_C_UTFSTRING);
    if (!conn->soap) {
        isdsLog(ISDS_LOG_ERROR, "isds_init(): soap_new1() failure, not enough memory?");
        conn->soap_code = 20;
        conn->error = ISDS_ERR_SOAP_INIT;
        return conn->error;
    }
    // The runtime's user pointer leads the hooks and callbacks back to this record.
    conn->soap->user = conn;
    conn->tls = tlsSwitch.load();
    // Sets the default time-outs; a caller may shorten them later through isds_conn_set_timeouts.
    isds_conn_set_timeouts(conn, ISDS_CONNECT_TIMEOUT, ISDS_SEND_TIMEOUT, ISDS_RECV_TIMEOUT);
    // A peer's answer is read into memory whole: its size is bounded, also
    // after inflating, and so is each text in it.
    conn->soap->recv_maxlength = ISDS_REPLY_LIMIT;
    conn->soap->maxlength = ISDS_TEXT_LIMIT;
    conn->soap->fsslverify = verifyServer;

    // isds_conn_done keeps error and soap_code through its wipe, so the code set afterwards is
    // what the caller reads.
    auto fail = [conn](int code) {
        isds_conn_done(conn);
        conn->error = code;
        return code;
    };

    // The host is copied before the CA check, so on a failed init it is freed again through fail.
    conn->host = copyText(host ? host : defaultHost);
    if (!conn->host) {
        isdsLog(ISDS_LOG_ERROR, "isds_init: not enough memory for duplication of host parameter");
        return fail(ISDS_ERR_MEMORY);
    }
    // No trust file is ever looked up in the working directory.
    if (!cacerts_file) {
        isdsLog(ISDS_LOG_ERROR, "isds_init: no CA file given");
        return fail(ISDS_ERR_TLS);
    }
    conn->cacerts_file = copyText(cacerts_file);
    if (!conn->cacerts_file) {
        isdsLog(ISDS_LOG_ERROR, "isds_init: not enough memory for duplication of cacerts_file parameter");
        return fail(ISDS_ERR_MEMORY);
    }

    if (conn->tls) {
        initTlsOnce();
        // This branch runs for every record, because the switch always holds 1, so an empty CA
        // file name is refused here.
        if (!*conn->cacerts_file) {
            std::fprintf(stderr, "isds_init: empty name of the CA file\n");
            return fail(ISDS_ERR_TLS);
        }
        // SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION makes the handshake fail unless the server's
        // chain verifies against this CA file.
        if (soap_ssl_client_context(conn->soap, SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION, nullptr, nullptr,
                                    conn->cacerts_file, nullptr, nullptr)) {
            soap_print_fault(conn->soap, stderr);
            return fail(ISDS_ERR_TLS);
        }
        // The runtime's own name check lets "-" and "*" in a certificate's
        // name stand for any characters, and reads the CN beside the DNS
        // names: OpenSSL checks the host during the handshake, before the
        // login or any of the request is sent. The runtime makes its TLS
        // connection from this context, so the host is set here.
        if (!TrustStore::requirePeerName(SSL_CTX_get0_param(conn->soap->ctx), QString::fromUtf8(conn->host))) {
            isdsLog(ISDS_LOG_ERROR, "isds_init: no host name to check the server's certificate against");
            return fail(ISDS_ERR_TLS);
        }
    }

    // The hooks start as the dump functions; isds_conn_set_dump_http swaps them with the runtime's
    // own, and swapping again restores the pair.
    conn->send_hook = dumpSend;
    conn->recv_hook = dumpRecv;

    // Each service has its own path under the same host.
    conn->dm_info_endpoint = endpoint(conn->host, "/DS/dx");
    conn->dm_operation_endpoint = endpoint(conn->host, "/DS/dz");
    conn->dm_search_endpoint = endpoint(conn->host, "/DS/df");
    conn->dm_manage_endpoint = endpoint(conn->host, "/DS/DsManage");
    if (!conn->dm_info_endpoint || !conn->dm_operation_endpoint || !conn->dm_search_endpoint
        || !conn->dm_manage_endpoint)
        return fail(ISDS_ERR_MEMORY);

    isdsLog(ISDS_LOG_DEBUG, "Initialization of isds_conn sucessfully finished.");
    isdsLog(ISDS_LOG_DEBUG, "  dm_info_endpoint = '%s'.", conn->dm_info_endpoint);
    isdsLog(ISDS_LOG_DEBUG, "  dm_operation_endpoint = '%s'.", conn->dm_operation_endpoint);
    isdsLog(ISDS_LOG_DEBUG, "  dm_search_endpoint = '%s'.", conn->dm_search_endpoint);
    isdsLog(ISDS_LOG_DEBUG, "  dm_manage_endpoint = '%s'.", conn->dm_manage_endpoint);
    conn->error = ISDS_OK;
    return ISDS_OK;
}

isds_conn *isds_conn_new(const char *cacerts_file, const char *host)
{
    ISDS_START();
    auto *conn = static_cast<isds_conn *>(std::malloc(sizeof(isds_conn)));
    if (!conn) {
        isdsLog(ISDS_LOG_ERROR, "isds_conn_new(): not enough memory");
        return nullptr;
    }
    // A failed init has already released the record's parts; done then runs on the zeroed record
    // and frees nothing more.
    if (isds_conn_init(conn, cacerts_file, host) != ISDS_OK) {
        isdsLog(ISDS_LOG_ERROR, "isds_conn_new(): initialization failed");
        isds_conn_done(conn);
        std::free(conn);
        return nullptr;
    }
    return conn;
}

void isds_conn_done(isds_conn *conn)
{
    ISDS_START();
    if (!conn)
        return;
    // soap_destroy and soap_end release what the runtime allocated for answers before the context
    // itself is freed.
    if (conn->soap) {
        soap_destroy(conn->soap);
        soap_end(conn->soap);
        soap_free(conn->soap);
    }
    // The password is wiped before its memory is freed.
    if (conn->password)
        OPENSSL_cleanse(conn->password, std::strlen(conn->password));
    std::free(conn->username);
    std::free(conn->password);
    std::free(conn->host);
    std::free(conn->cacerts_file);
    std::free(conn->status_message);
    clearCallFacts(conn);
    std::free(conn->dm_info_endpoint);
    std::free(conn->dm_operation_endpoint);
    std::free(conn->dm_search_endpoint);
    std::free(conn->dm_manage_endpoint);
    // error and soap_code survive the wipe so a caller can still read why init failed.
    const int error = conn->error;
    const int soapCode = conn->soap_code;
    std::memset(conn, 0, sizeof *conn);
    conn->error = error;
    conn->soap_code = soapCode;
}

void isds_conn_delete(isds_conn *conn)
{
    ISDS_START();
    if (!conn)
        return;
    isds_conn_done(conn);
    std::free(conn);
}

// Both copies are made before anything is replaced, so a memory failure leaves the old login in
// place. Null texts are stored as empty ones.
int isds_conn_set_credentials(isds_conn *conn, const char *username, const char *password)
{
    ISDS_START();
    char *user = copyText(username ? username : "");
    char *pass = copyText(password ? password : "");
    if (!user || !pass) {
        std::free(user);
        std::free(pass);
        isdsLog(ISDS_LOG_ERROR, "isds_conn_set_credentials(): not enough memory");
        conn->error = ISDS_ERR_MEMORY;
        return conn->error;
    }
    isds_conn_logout(conn);
    if (conn->password)
        OPENSSL_cleanse(conn->password, std::strlen(conn->password));
    std::free(conn->username);
    std::free(conn->password);
    conn->username = user;
    conn->password = pass;
    conn->error = ISDS_OK;
    return conn->error;
}

void isds_conn_set_keepalive(isds_conn *conn, int on)
{
    ISDS_START();
    if (!conn->soap)
        return;
    if (on)
        soap_set_mode(conn->soap, SOAP_IO_KEEPALIVE);
    else
        soap_clr_mode(conn->soap, SOAP_IO_KEEPALIVE);
}

void isds_conn_set_dump_http(isds_conn *conn, int on)
{
    ISDS_START();
    // Normalised so that a repeated call with any nonzero value does not swap the hooks back.
    on = on ? 1 : 0;
    if (!conn->soap || on == conn->dump_http)
        return;
    // Turning dumping on puts dumpSend and dumpRecv into the runtime and keeps the runtime's
    // functions in the record, where the dump functions call them; turning it off swaps them back.
    const isds_send_hook send = conn->soap->fsend;
    const isds_recv_hook recv = conn->soap->frecv;
    conn->soap->fsend = conn->send_hook;
    conn->soap->frecv = conn->recv_hook;
    conn->send_hook = send;
    conn->recv_hook = recv;
    conn->dump_http = on;
}

// Any value of 0 or less falls back to its default, so (5, 0, -1) gives 5 s to connect and the
// default send and receive times. A record without a runtime context is left as it is.
void isds_conn_set_timeouts(isds_conn *conn, int connect_s, int send_s, int recv_s)
{
    ISDS_START();
    if (!conn->soap)
        return;
    // Zero would mean waiting for ever.
    conn->soap->connect_timeout = connect_s > 0 ? connect_s : ISDS_CONNECT_TIMEOUT;
    conn->soap->send_timeout = send_s > 0 ? send_s : ISDS_SEND_TIMEOUT;
    conn->soap->recv_timeout = recv_s > 0 ? recv_s : ISDS_RECV_TIMEOUT;
}

void isds_conn_set_tunnel_for_testing(isds_conn *conn, int port)
{
    ISDS_START();
    if (!conn->soap)
        return;
    conn->soap->proxy_host = port > 0 ? "127.0.0.1" : nullptr;
    conn->soap->proxy_port = port > 0 ? port : 0;
}

// Rounds up to whole seconds, so at 100000 bytes per second, 250000 bytes give 3 s. The cap of
// 100000000 seconds keeps the bound that exchange casts to int within range.
long isds_upload_allowance(unsigned long long request_bytes)
{
    const unsigned long long seconds = (request_bytes + ISDS_UPLOAD_BYTES_PER_SECOND - 1) / ISDS_UPLOAD_BYTES_PER_SECOND;
    return seconds > 100000000ULL ? 100000000L : long(seconds);
}

// Only logs; exchange puts the login on the runtime for each call.
int isds_conn_login(isds_conn *)
{
    ISDS_START();
    isdsLog(ISDS_LOG_WARNING, "isds_conn_login(): function is depredecated");
    return ISDS_OK;
}

void isds_conn_logout(isds_conn *)
{
    ISDS_START();
    isdsLog(ISDS_LOG_WARNING, "isds_conn_logout(): function is depredecated");
}

// Frees the runtime's memory for the last answer; strings copied out of it, such as an id from
// ws_create_message, are unaffected.
void isds_conn_free_answer(isds_conn *conn)
{
    ISDS_START();
    if (!conn->soap)
        return;
    soap_destroy(conn->soap);
    soap_end(conn->soap);
}

void isds_file_init(isds_file *file)
{
    ISDS_START();
    std::memset(file, 0, sizeof *file);
}

isds_file *isds_file_new()
{
    ISDS_START();
    auto *file = static_cast<isds_file *>(std::calloc(1, sizeof(isds_file)));
    if (!file)
        isdsLog(ISDS_LOG_ERROR, "isds_file_new(): not enough memory");
    return file;
}

void isds_file_delete(isds_file *file)
{
    ISDS_START();
    // Frees only the record; its data and texts stay the caller's.
    std::free(file);
}

void isds_out_init(isds_out *out)
{
    ISDS_START();
    std::memset(out, 0, sizeof *out);
}

// Frees nothing: the files and texts in the record belong to the caller.
void isds_out_done(isds_out *)
{
    ISDS_START();
}

isds_out *isds_out_new()
{
    ISDS_START();
    auto *out = static_cast<isds_out *>(std::calloc(1, sizeof(isds_out)));
    if (!out)
        isdsLog(ISDS_LOG_ERROR, "isds_out_new(): not enough memory");
    return out;
}

void isds_out_delete(isds_out *out)
{
    ISDS_START();
    if (!out)
        return;
    isds_out_done(out);
    std::free(out);
}

void isds_out_add(isds_out *out, isds_file *file)
{
    ISDS_START();
    isds_files_add(&out->files, file);
}

isds_file *isds_out_remove(isds_out *out, int index)
{
    ISDS_START();
    return isds_files_remove(&out->files, index);
}

void isds_out_remove_all(isds_out *out)
{
    ISDS_START();
    // Only forgets the head; the files keep their links and remain the caller's.
    out->files = nullptr;
}

int isds_out_files_count(const isds_out *out)
{
    ISDS_START();
    return isds_files_count(out->files);
}

isds_files_iter *isds_out_iter(const isds_out *out)
{
    ISDS_START();
    return isds_files_iter_new(out->files);
}

// The head is the first file and head->prev the last. A new file goes in as the last, so adding A,
// B and C keeps that order. Any links the file already had are overwritten.
void isds_files_add(isds_file **ring, isds_file *file)
{
    ISDS_START();
    if (!*ring) {
        file->prev = file->next = file;
        *ring = file;
        return;
    }
    isds_file *first = *ring;
    isds_file *last = first->prev;
    file->prev = last;
    file->next = first;
    last->next = file;
    first->prev = file;
}

// Walks index steps from the head. Removing the head makes its successor the head, and removing
// the only file empties the ring. The removed file's links are cleared and it is returned, not
// freed.
isds_file *isds_files_remove(isds_file **ring, int index)
{
    ISDS_START();
    if (index < 0) {
        isdsLog(ISDS_LOG_WARNING, "isds_files_remove(): negative index value");
        return nullptr;
    }
    if (!*ring) {
        isdsLog(ISDS_LOG_WARNING, "isds_files_remove(): list is empty");
        return nullptr;
    }
    if (index >= isds_files_count(*ring)) {
        isdsLog(ISDS_LOG_WARNING, "isds_files_remove(): index out of range");
        return nullptr;
    }
    isds_file *file = *ring;
    for (int i = 0; i < index; ++i)
        file = file->next;
    if (file->next == file) {
        *ring = nullptr;
    } else {
        file->prev->next = file->next;
        file->next->prev = file->prev;
        if (*ring == file)
            *ring = file->next;
    }
    file->prev = file->next = nullptr;
    return file;
}

// Counts by following next until the walk returns to the head; a null link also ends it.
int isds_files_count(const isds_file *ring)
{
    ISDS_START();
    if (!ring)
        return 0;
    int n = 1;
    for (const isds_file *f = ring->next; f && f != ring; f = f->next)
        ++n;
    return n;
}

// Starts on the head and finishes, with current null, after one full turn; an empty ring gives an
// iterator that is already finished. The caller frees it with isds_files_iter_delete.
isds_files_iter *isds_files_iter_new(isds_file *ring)
{
    ISDS_START();
    auto *iter = static_cast<isds_files_iter *>(std::malloc(sizeof(isds_files_iter)));
    if (!iter) {
        isdsLog(ISDS_LOG_ERROR, "isds_files_iter_new(): not enough memory");
        return nullptr;
    }
    iter->first = ring;
    iter->current = ring;
    return iter;
}

void isds_files_iter_delete(isds_files_iter *iter)
{
    ISDS_START();
    std::free(iter);
}

bool isds_files_iter_finished(const isds_files_iter *iter)
{
    ISDS_START();
    return !iter->current;
}

bool isds_files_iter_next(isds_files_iter *iter)
{
    ISDS_START();
    if (iter->current) {
        iter->current = iter->current->next;
        if (iter->current == iter->first)
            iter->current = nullptr;
    }
    return iter->current != nullptr;
}

isds_file *isds_files_iter_file(const isds_files_iter *iter)
{
    ISDS_START();
    return iter->current;
}

namespace {

using namespace isdsgen;

// Everything one call allocates besides the runtime: released on return.
struct CallMemory
{
    // Blocks allocated with malloc are freed by the destructor. The arrays hold one element per
    // file, and the request points at array, so this must outlive the exchange.
    std::vector<void *> blocks;
    std::unique_ptr<_ns1__tFilesArray_dmFile[]> files;
    std::unique_ptr<xsd__base64Binary[]> encoded;
    std::unique_ptr<_ns1__tFilesArray_dmFile_dmXMLContent[]> xml;
    ns1__tFilesArray array;

    ~CallMemory()
    {
        for (void *b : blocks)
            std::free(b);
    }
    // Takes ownership of a block. If the block cannot be recorded, it is freed and null is
    // returned, so callers treat both failures as out of memory.
    void *keep(void *block)
    {
        if (block) {
            try {
                blocks.push_back(block);
            } catch (const std::bad_alloc &) {
                std::free(block);
                return nullptr;
            }
        }
        return block;
    }
};

// A missing value stays null; otherwise any nonzero int becomes true.
bool copyBool(CallMemory &mem, const int *from, bool **to)
{
    *to = nullptr;
    if (!from)
        return true;
    auto *b = static_cast<bool *>(mem.keep(std::malloc(sizeof(bool))));
    if (!b) {
        isdsLog(ISDS_LOG_ERROR, "pbool_copy(): not enough memory");
        return false;
    }
    *b = *from != 0;
    *to = b;
    return true;
}

// An optional number goes out as its decimal text, cut to 10 characters.
bool copyNumber(CallMemory &mem, const long *from, char **to)
{
    *to = nullptr;
    if (!from)
        return true;
    // 11 bytes hold 10 characters and the terminator, and snprintf cuts anything longer, so
    // 12345678901 goes out as 1234567890.
    auto *text = static_cast<char *>(mem.keep(std::malloc(11)));
    if (!text) {
        isdsLog(ISDS_LOG_ERROR, "pbool_copy(): not enough memory");
        return false;
    }
    std::snprintf(text, 11, "%ld", *from);
    *to = text;
    return true;
}

// The envelope points at the caller's text without copying it.
char *shared(const char *text)
{
    return const_cast<char *>(text);
}

// Texts of restricted length sit behind a cell in the generated envelope.
bool copyCell(CallMemory &mem, const char *text, char ***to)
{
    *to = nullptr;
    if (!text)
        return true;
    // A pointer-sized block holds a pointer to the caller's text, again without copying it.
    auto *cell = static_cast<char **>(mem.keep(std::malloc(sizeof(char *))));
    if (!cell) {
        isdsLog(ISDS_LOG_ERROR, "pbool_copy(): not enough memory");
        return false;
    }
    *cell = shared(text);
    *to = cell;
    return true;
}

bool setupEnvelope(CallMemory &mem, const isds_out *out, _ns1__tMessageCreateInput_dmEnvelope &env)
{
    // These plain fields point straight at the caller's texts.
    env.dbIDRecipient = shared(out->db_id_recipient);
    env.dmSenderOrgUnit = shared(out->dm_sender_org_unit);
    env.dmRecipientOrgUnit = shared(out->dm_recipient_org_unit);
    env.dmToHands = shared(out->dm_to_hands);
    env.dmLegalTitleSect = shared(out->dm_legal_title_sect);
    env.dmLegalTitlePar = shared(out->dm_legal_title_par);
    env.dmLegalTitlePoint = shared(out->dm_legal_title_point);
    // The chain stops at the first allocation failure; blocks already kept are freed with mem.
    return copyCell(mem, out->dm_sender_ident, &env.dmSenderIdent)
        && copyCell(mem, out->dm_sender_ref_number, &env.dmSenderRefNumber)
        && copyCell(mem, out->dm_recipient_ident, &env.dmRecipientIdent)
        && copyCell(mem, out->dm_recipient_ref_number, &env.dmRecipientRefNumber)
        && copyCell(mem, out->dm_annotation, &env.dmAnnotation)
        && copyBool(mem, out->dm_ovm, &env.dmOVM)
        && copyNumber(mem, out->dm_sender_org_unit_num, &env.dmSenderOrgUnitNum)
        && copyNumber(mem, out->dm_recipient_org_unit_num, &env.dmRecipientOrgUnitNum)
        && copyNumber(mem, out->dm_legal_title_law, &env.dmLegalTitleLaw)
        && copyNumber(mem, out->dm_legal_title_year, &env.dmLegalTitleYear)
        && copyBool(mem, out->dm_personal_delivery, &env.dmPersonalDelivery)
        && copyBool(mem, out->dm_allow_subst_delivery, &env.dmAllowSubstDelivery);
}

int setupFile(CallMemory &mem, const isds_file *in, int i)
{
    _ns1__tFilesArray_dmFile &f = mem.files[i];
    // Only 1 to 4 are meta types; any other value is refused before anything is sent.
    switch (in->file_meta_type) {
    case 1: f.dmFileMetaType = _ns1__tFilesArray_dmFile_dmFileMetaType__main; break;
    case 2: f.dmFileMetaType = _ns1__tFilesArray_dmFile_dmFileMetaType__enclosure; break;
    case 3: f.dmFileMetaType = _ns1__tFilesArray_dmFile_dmFileMetaType__signature; break;
    case 4: f.dmFileMetaType = _ns1__tFilesArray_dmFile_dmFileMetaType__meta; break;
    default:
        isdsLog(ISDS_LOG_ERROR, "setup_file(): invalid value of file_meta_type");
        return ISDS_ERR_META_TYPE;
    }
    if (in->content_kind == 0) {
        // The runtime Base64-encodes the caller's bytes while it sends them.
        mem.encoded[i].__ptr = static_cast<unsigned char *>(const_cast<void *>(in->data));
        mem.encoded[i].__size = in->length;
        f.__union_tFilesArray_dmFile = SOAP_UNION_isdsgen__ns1__union_tFilesArray_dmFile_dmEncodedContent;
        f.union_tFilesArray_dmFile.dmEncodedContent = &mem.encoded[i];
    } else {
        // Any other content kind goes out as XML text, copied with a terminator; a negative length
        // gives an empty text.
        const size_t n = in->length > 0 ? size_t(in->length) : 0;
        auto *text = static_cast<char *>(mem.keep(std::malloc(n + 1)));
        if (!text) {
            isdsLog(ISDS_LOG_ERROR, "setup_file(): not enough memory");
            return ISDS_ERR_MEMORY;
        }
        if (n)
            std::memcpy(text, in->data, n);
        text[n] = '\0';
        mem.xml[i].__any = text;
        f.__union_tFilesArray_dmFile = SOAP_UNION_isdsgen__ns1__union_tFilesArray_dmFile_dmXMLContent;
        f.union_tFilesArray_dmFile.dmXMLContent = &mem.xml[i];
    }
    f.dmMimeType = shared(in->mime_type);
    f.dmFileGuid = shared(in->file_guid);
    f.dmUpFileGuid = shared(in->up_file_guid);
    f.dmFileDescr = shared(in->description);
    f.dmFormat = shared(in->format);
    return ISDS_OK;
}

int setupFiles(CallMemory &mem, const isds_out *out)
{
    const int count = isds_files_count(out->files);
    // Each array has at least one element, so a message with no files still gets arrays while the
    // count sent stays 0.
    mem.files.reset(new (std::nothrow) _ns1__tFilesArray_dmFile[count > 0 ? count : 1]);
    mem.encoded.reset(new (std::nothrow) xsd__base64Binary[count > 0 ? count : 1]);
    mem.xml.reset(new (std::nothrow) _ns1__tFilesArray_dmFile_dmXMLContent[count > 0 ? count : 1]);
    isds_files_iter *iter = isds_out_iter(out);
    if (!mem.files || !mem.encoded || !mem.xml || !iter) {
        isds_files_iter_delete(iter);
        isdsLog(ISDS_LOG_ERROR, "gsoap_files_setup(): not enough memory");
        return ISDS_ERR_MEMORY;
    }
    int i = 0;
    for (; !isds_files_iter_finished(iter); isds_files_iter_next(iter), ++i) {
        const int rc = setupFile(mem, isds_files_iter_file(iter), i);
        if (rc != ISDS_OK) {
            isds_files_iter_delete(iter);
            isdsLog(ISDS_LOG_ERROR, "gsoap_files_setup(): can't setup file at index %d.", i);
            return rc;
        }
    }
    isds_files_iter_delete(iter);
    mem.array.__sizedmFile = count;
    mem.array.dmFile = mem.files.get();
    return ISDS_OK;
}

// Bytes of the request: the files Base64-encoded or as they are, and room
// for the envelope.
unsigned long long requestBytes(const isds_out *out)
{
    // 8192 bytes are allowed for the envelope. Base64 files count 4 bytes per 3, rounded up, so a
    // 10-byte file counts as 16 and brings the total to 8208.
    unsigned long long bytes = 8192;
    const isds_file *file = out->files;
    for (int i = isds_files_count(file); i > 0; --i, file = file->next) {
        const unsigned long long n = file->length > 0 ? (unsigned long long)file->length : 0;
        bytes += file->content_kind == 0 ? (n + 2) / 3 * 4 : n;
    }
    return bytes;
}

// Sends the request and reads the answer, each within its bound, and notes
// what the transport saw.
void exchange(isds_conn *conn, isdsgen::ns1__tMessageCreateInput &input, unsigned long long bytes,
              isdsgen::ns1__tMessageCreateOutput &response)
{
    // The login is put on the runtime only for this call and removed afterwards. timedRecv is
    // placed in front of whatever receive function is in place, the dump hook included, and that
    // function is restored at the end.
    struct soap *soap = conn->soap;
    const long long sendS = soap->send_timeout, recvS = soap->recv_timeout;
    soap->userid = conn->username;
    soap->passwd = conn->password;
    soap->errnum = 0;
    // Reset so that a certificate error from an earlier handshake is not reported for this one.
    verifyError = 0;
    conn->call_recv = soap->frecv;
    soap->frecv = timedRecv;

    // gSOAP's transfer time-out bounds a whole send, and a whole receive.
    long long phaseStart = nowMs();
    // The send phase may take the connect time, the send time and the upload allowance, so 30, 60
    // and 3 s give 93 s. The receive phase gets the receive plus send time, measured from the end
    // of sending.
    long long bound = soap->connect_timeout + sendS + isds_upload_allowance(bytes);
    soap->transfer_timeout = int(bound);
    conn->soap_code = isdsgen::soap_send___ns1__CreateMessage(soap, conn->dm_operation_endpoint, "", &input);
    if (conn->soap_code == SOAP_OK) {
        // Set only once the whole request has gone out; from here on, a failure may come after
        // delivery.
        conn->request_sent = 1;
        phaseStart = conn->last_data_ms = nowMs();
        bound = recvS + sendS;
        soap->transfer_timeout = int(bound);
        conn->soap_code = isdsgen::soap_recv___ns1__CreateMessage(soap, response);
    }
    const long long now = nowMs();
    soap->frecv = conn->call_recv;
    soap->transfer_timeout = 0;
    soap->userid = nullptr;
    soap->passwd = nullptr;

    // Before an answer the runtime keeps its request method there.
    conn->http_status = conn->request_sent && soap->status >= 100 && soap->status < 600 ? soap->status : 0;
    conn->sys_errno = soap->errnum;
    conn->tls_verify_error = verifyError;
    // The byte count is taken only once sending has finished; before that, 0 is stored.
    conn->received = conn->request_sent ? soap->count : 0;
    if (conn->soap_code == SOAP_OK)
        return;
    // Fault texts are cut to ISDS_TEXT_LIMIT bytes, and either may be null.
    conn->fault_string = copyText(soap_fault_string(soap), ISDS_TEXT_LIMIT);
    conn->fault_detail = copyText(soap_fault_detail(soap), ISDS_TEXT_LIMIT);
    // A mismatch reported only in the fault detail becomes OpenSSL's host-name error, so the
    // caller reports an untrusted certificate.
    if (conn->soap_code == SOAP_SSL_ERROR && !conn->tls_verify_error && conn->fault_detail
        && std::strstr(conn->fault_detail, "host name mismatch"))
        conn->tls_verify_error = X509_V_ERR_HOSTNAME_MISMATCH;
    // A bound reached ends the call with whatever the runtime makes of the
    // cut answer; a wait for data that ran out ends it with no data at all,
    // while a peer that closes the connection does so at once, with its
    // system error or none.
    const bool boundReached = now - phaseStart >= bound * 1000 - 1000;
    // With a 60 s receive time, an EOF 59.6 s after the last data counts as timed out, since the
    // threshold is 59.5 s. Before the request went out, an EOF with no system error counts as
    // timed out.
    const bool waitRanOut = conn->request_sent ? now - conn->last_data_ms >= recvS * 1000 - 500 : conn->sys_errno == 0;
    conn->timed_out = boundReached || (conn->soap_code == SOAP_EOF && waitRanOut);
}

} // namespace

// Returns a malloc'd id only for an HTTP 200 answer with a non-blank id and status "0000". Every
// null return leaves its reason in the record's error, soap_code and call facts, which
// DataMailboxConnection reads.
char *ws_create_message(isds_conn *conn, const isds_out *out)
{
    ISDS_START();
    conn->status_code[0] = '\0';
    std::free(conn->status_message);
    conn->status_message = nullptr;
    // ISDS_ERR_CALL_STARTED stays only when the call ends before reaching the transport, as with a
    // record that has no runtime context.
    conn->error = ISDS_ERR_CALL_STARTED;
    conn->soap_code = ISDS_ERR_CALL_STARTED;
    clearCallFacts(conn);
    if (!conn->soap || !conn->dm_operation_endpoint)
        return nullptr;
    // Frees the previous answer's memory now; ids handed out earlier were copies.
    soap_destroy(conn->soap);
    soap_end(conn->soap);

    CallMemory mem;
    isdsgen::ns1__tMessageCreateInput input;
    if (!setupEnvelope(mem, out, input.dmEnvelope)) {
        isdsLog(ISDS_LOG_INFO, "ws_create_message(): can't setup envelope");
        conn->error = ISDS_ERR_MEMORY;
        return nullptr;
    }
    const int filesResult = setupFiles(mem, out);
    if (filesResult != ISDS_OK) {
        isdsLog(ISDS_LOG_INFO, "ws_create_message(): can't setup attachments");
        conn->error = filesResult;
        return nullptr;
    }
    input.dmFiles = &mem.array;

    isdsgen::ns1__tMessageCreateOutput response;
    exchange(conn, input, requestBytes(out), response);
    if (conn->soap_code != SOAP_OK) {
        isdsLog(ISDS_LOG_ERROR, "ws_create_message(): call returned with code %d.", conn->soap_code);
        conn->error = ISDS_ERR_CALL;
        return nullptr;
    }
    if (!response.dmStatus) {
        isdsLog(ISDS_LOG_ERROR, "%s(): missing %s", "ws_create_message", "dmStatus");
        conn->error = ISDS_ERR_STATUS;
        return nullptr;
    }
    const char *code = response.dmStatus->dmStatusCode ? response.dmStatus->dmStatusCode : "";
    // A code longer than four characters is refused before strcpy copies it into the record's
    // status_code.
    if (std::strlen(code) > 4) {
        isdsLog(ISDS_LOG_ERROR, "check_msg(): dmStatusCode is too long");
        conn->error = ISDS_ERR_STATUS;
        return nullptr;
    }
    std::strcpy(conn->status_code, code);
    conn->status_message = copyText(response.dmStatus->dmStatusMessage ? response.dmStatus->dmStatusMessage : "");
    if (!conn->status_message) {
        isdsLog(ISDS_LOG_ERROR, "ws_create_message(): can't allocate data for status_message");
        conn->error = ISDS_ERR_MEMORY;
        return nullptr;
    }
    conn->error = ISDS_OK;
    // An id made only of white space or invisible characters counts as none.
    const bool hasId = !blank(response.dmID);
    // An answer sent as an HTTP error is a failed call, whatever it holds.
    if (conn->http_status != 200) {
        isdsLog(ISDS_LOG_ERROR, "ws_create_message(): answer came with HTTP status %d.", conn->http_status);
        // The status becomes the runtime code, so 503 is named by the caller's HTTP range, and 401
        // and 403 count there as readable refusals.
        conn->soap_code = conn->http_status;
        conn->error = ISDS_ERR_CALL;
    } else if (hasId && std::strcmp(conn->status_code, "0000") == 0) {
        // A failed copy returns null with error still ISDS_OK, which the caller reports as no id
        // returned.
        char *id = copyText(response.dmID);
        if (!id)
            isdsLog(ISDS_LOG_ERROR, "ws_create_message(): not enough memory");
        return id;
    }
    // The service may have stored the message all the same.
    if (hasId)
        conn->refused_id = copyText(response.dmID);
    // refused_id is released by clearCallFacts at the next call or when the record is released.
    return nullptr;
}
