// A stand-in for the ISDS message-operations service: TLS on 127.0.0.1, HTTP
// Basic login, CreateMessage answered as the command line asks. Each request
// is written, as received (HTTP head and body), into the record directory.
//
// isdsmock --cert server.pem --record DIR [--user U --password P]
//          [--answer KIND] [--lifetime SECONDS] [--drip SECONDS] [--read-rate BYTES] [--id TEXT]
// Prints "PORT <n>" on standard output once it listens.
//
// Answers (KIND) through the generated server side:
//   ok          message id 4711081, status 0000
//   status      status 1216, no message id
//   longstatus  a message id with the status code "00000"
//   nostatus    a message id without the required status
//   fault       a SOAP fault whose text is "Interní chyba serveru"
//   silent      nothing for 10 s, then a fault
// Answers written by hand, as a service could send them:
//   emptyid     <dmID></dmID> with status 1216
//   blankid     <dmID>   </dmID> with status 1216
//   selfclosingid  <dmID/> with status 0000
//   id1216      message id "123" with status 1216
//   ok500       a normal answer (id and 0000) sent with HTTP 500
//   noid        status 0000 "Zpráva byla úspěšně odeslána" without a message id
//   longtext    status 1216 with a text of 10000 letters "ř"
//   givenid     the --id text as the message id, with status 0000
//   http403, http500, http502, http503, http504  an HTTP error with a plain-text body
//   html        an HTML page with HTTP 200
//   empty       HTTP 200 with an empty body
//   drop        the connection closed without an answer
//   drip        a head announcing 100000 bytes, then one byte every --drip seconds
//   big         a status text of 50 MB
//   bigid       message id 7654321 and status 0000, then a comment of 50 MB
//   gzipbomb    a gzip answer of about 100 KB that expands to 100 MB (of white space)
//   slowread    the normal answer after reading the request at --read-rate bytes a second
#include "isdsmockH.h"
#include "dmOperationsBinding.nsmap"

#include <arpa/inet.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace isdsmock;

namespace {

std::string answer = "ok";
std::string user;
std::string password;
std::string recordDir;
int requestCount = 0;
double dripSeconds = 3;
std::time_t endTime = 0;
long readRate = 0;
std::string givenId;

size_t (*runtimeRecv)(struct soap *, char *, size_t) = nullptr;
std::string received;

size_t recordingRecv(struct soap *soap, char *buf, size_t len)
{
    // Small reads at a set pace make a slow reader, so the client's upload
    // keeps moving slowly.
    if (readRate > 0 && len > 4096)
        len = 4096;
    const size_t n = runtimeRecv(soap, buf, len);
    received.append(buf, n);
    if (readRate > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(long(n) * 1000000 / readRate));
    return n;
}

bool sendAll(struct soap *soap, const std::string &bytes)
{
    return soap->fsend(soap, bytes.data(), bytes.size()) == SOAP_OK;
}

std::string httpHead(int status, const char *reason, const char *type, size_t length,
                     const char *extra = "")
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type
           + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n" + extra + "\r\n";
}

const char *const xmlType = "text/xml; charset=utf-8";

// A CreateMessage answer around the given dmID element (or none).
std::string answerXml(const std::string &idElement, const std::string &code, const std::string &message)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:p=\"http://isds.czechpoint.cz/v20\"><SOAP-ENV:Body><p:CreateMessageResponse>"
           + idElement + "<p:dmStatus><p:dmStatusCode>" + code + "</p:dmStatusCode><p:dmStatusMessage>" + message
           + "</p:dmStatusMessage></p:dmStatus></p:CreateMessageResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

const char *const missingBox = "Datová schránka příjemce neexistuje.";

// n bytes of filler, handed out in pieces.
void eachPiece(size_t n, const std::function<bool(const std::string &)> &piece, char filler = 'a')
{
    const std::string block(1 << 16, filler);
    for (size_t done = 0; done < n; done += block.size())
        if (!piece(block.substr(0, std::min(block.size(), n - done))))
            return;
}

std::string gzipped(const std::string &prefix, size_t fill, const std::string &suffix)
{
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    char buf[1 << 16];
    auto feed = [&](const std::string &in, int flush) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buf);
            z.avail_out = sizeof buf;
            deflate(&z, flush);
            out.append(buf, sizeof buf - z.avail_out);
        } while (z.avail_out == 0);
        return true;
    };
    feed(prefix, Z_NO_FLUSH);
    eachPiece(fill, [&](const std::string &piece) { return feed(piece, Z_NO_FLUSH); }, ' ');
    feed(suffix, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Answers written by hand; false when the kind is not one of them.
bool rawAnswer(struct soap *soap)
{
    const std::string ok = answerXml("<p:dmID>4711081</p:dmID>", "0000", "Provedeno úspěšně.");
    if (answer == "emptyid" || answer == "blankid" || answer == "selfclosingid" || answer == "id1216"
        || answer == "noid" || answer == "ok500" || answer == "longtext" || answer == "givenid") {
        std::string body;
        if (answer == "emptyid")
            body = answerXml("<p:dmID></p:dmID>", "1216", missingBox);
        else if (answer == "blankid")
            body = answerXml("<p:dmID>   </p:dmID>", "1216", missingBox);
        else if (answer == "selfclosingid")
            body = answerXml("<p:dmID/>", "0000", "Zpráva byla úspěšně odeslána");
        else if (answer == "id1216")
            body = answerXml("<p:dmID>123</p:dmID>", "1216", missingBox);
        else if (answer == "noid")
            body = answerXml(std::string(), "0000", "Zpráva byla úspěšně odeslána");
        else if (answer == "givenid")
            body = answerXml("<p:dmID>" + givenId + "</p:dmID>", "0000", "Provedeno úspěšně.");
        else if (answer == "longtext") {
            std::string text;
            for (int i = 0; i < 10000; ++i)
                text += "ř";
            body = answerXml(std::string(), "1216", text);
        }
        else
            body = ok;
        const bool error = answer == "ok500";
        sendAll(soap, httpHead(error ? 500 : 200, error ? "Internal Server Error" : "OK", xmlType, body.size()) + body);
    } else if (answer == "http403" || answer == "http500" || answer == "http502" || answer == "http503"
               || answer == "http504") {
        const std::string body = "Služba je mimo provoz.\n";
        const int status = std::atoi(answer.c_str() + 4);
        const char *reason = status == 403   ? "Forbidden"
                             : status == 502 ? "Bad Gateway"
                             : status == 503 ? "Service Unavailable"
                             : status == 504 ? "Gateway Timeout"
                                             : "Internal Server Error";
        sendAll(soap, httpHead(status, reason, "text/plain; charset=utf-8", body.size()) + body);
    } else if (answer == "html") {
        const std::string body = "<!DOCTYPE html>\n<html><body><h1>Údržba</h1><p>Služba je mimo provoz.</p></body></html>\n";
        sendAll(soap, httpHead(200, "OK", "text/html; charset=utf-8", body.size()) + body);
    } else if (answer == "empty") {
        sendAll(soap, httpHead(200, "OK", xmlType, 0));
    } else if (answer == "drop") {
    } else if (answer == "drip") {
        if (sendAll(soap, httpHead(200, "OK", xmlType, 100000)))
            for (int i = 0; i < 100000 && std::time(nullptr) < endTime && sendAll(soap, " "); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(long(dripSeconds * 1000)));
    } else if (answer == "big") {
        const size_t fill = size_t(50) << 20;
        const std::string head = answerXml("", "1216", "@");
        const size_t at = head.find('@');
        if (sendAll(soap, httpHead(200, "OK", xmlType, head.size() - 1 + fill) + head.substr(0, at)))
            eachPiece(fill, [&](const std::string &piece) { return sendAll(soap, piece); });
        sendAll(soap, head.substr(at + 1));
    } else if (answer == "bigid") {
        // The whole answer, its id and status first, then more than the
        // client reads.
        const size_t fill = size_t(50) << 20;
        const std::string whole = answerXml("<p:dmID>7654321</p:dmID>", "0000", "Provedeno úspěšně.");
        const size_t at = whole.find("</SOAP-ENV:Body>");
        if (sendAll(soap, httpHead(200, "OK", xmlType, whole.size() + fill + 7) + whole.substr(0, at) + "<!--"))
            eachPiece(fill, [&](const std::string &piece) { return sendAll(soap, piece); });
        sendAll(soap, "-->" + whole.substr(at));
    } else if (answer == "gzipbomb") {
        // White space between two elements: no single text is large, the
        // answer as a whole is.
        const std::string head = answerXml("@", "1216", missingBox);
        const size_t at = head.find('@');
        const std::string body = gzipped(head.substr(0, at), size_t(100) << 20, head.substr(at + 1));
        sendAll(soap, httpHead(200, "OK", xmlType, body.size(), "Content-Encoding: gzip\r\n") + body);
    } else {
        return false;
    }
    soap_closesock(soap);
    return true;
}

void writeRecord()
{
    const std::string name = recordDir + "/request-" + std::to_string(++requestCount) + ".http";
    std::ofstream out(name + ".part", std::ios::binary);
    out.write(received.data(), std::streamsize(received.size()));
    out.close();
    std::rename((name + ".part").c_str(), name.c_str());
}

} // namespace

int isdsmock::__ns1__CreateMessage(struct soap *soap, ns1__tMessageCreateInput *, ns1__tMessageCreateOutput &response)
{
    writeRecord();
    if (!user.empty()
        && (!soap->userid || !soap->passwd || user != soap->userid || password != soap->passwd)) {
        soap->authrealm = "ISDS";
        return 401;
    }
    if (rawAnswer(soap))
        return SOAP_STOP;
    if (answer == "fault")
        return soap_receiver_fault(soap, "Interní chyba serveru", nullptr);
    if (answer == "silent") {
        sleep(10);
        return SOAP_EOF;
    }
    if (answer == "nostatus") {
        response.dmID = soap_strdup(soap, "4711083");
        return SOAP_OK;
    }
    response.dmStatus = soap_new_ns1__tStatus(soap);
    if (answer == "ok" || answer == "slowread") {
        response.dmID = soap_strdup(soap, "4711081");
        response.dmStatus->dmStatusCode = soap_strdup(soap, "0000");
        response.dmStatus->dmStatusMessage = soap_strdup(soap, "Provedeno úspěšně.");
    } else if (answer == "longstatus") {
        response.dmID = soap_strdup(soap, "4711082");
        response.dmStatus->dmStatusCode = soap_strdup(soap, "00000");
        response.dmStatus->dmStatusMessage = soap_strdup(soap, "Provedeno úspěšně.");
    } else {
        response.dmStatus->dmStatusCode = soap_strdup(soap, "1216");
        response.dmStatus->dmStatusMessage = soap_strdup(soap, "Datová schránka příjemce neexistuje.");
    }
    return SOAP_OK;
}

#define NOT_SERVED(name, ...) \
    int isdsmock::name(struct soap *soap, __VA_ARGS__) { return soap_sender_fault(soap, "Not served", nullptr); }
NOT_SERVED(__ns1__MessageDownload, ns1__tIDMessInput *, ns1__tMessDownOutput &)
NOT_SERVED(__ns1__SignedMessageDownload, ns1__tIDMessInput *, ns1__tSignedMessDownOutput &)
NOT_SERVED(__ns1__SignedSentMessageDownload, ns1__tIDMessInput *, ns1__tSignedMessDownOutput &)
NOT_SERVED(__ns1__DummyOperation, char *)
NOT_SERVED(__ns1__CreateMultipleMessage, ns1__tMultipleMessageCreateInput *, ns1__tMultipleMessageCreateOutput &)
NOT_SERVED(__ns1__AuthenticateMessage, ns1__tAuthenticateMessageInput *, ns1__tAuthenticateMessageOutput &)
NOT_SERVED(__ns1__Re_signISDSDocument, ns1__tResignDocInput *, ns1__tResignDocOutput &)

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string cert;
    int lifetime = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char *value = argv[i + 1];
        if (key == "--cert") cert = value;
        else if (key == "--record") recordDir = value;
        else if (key == "--user") user = value;
        else if (key == "--password") password = value;
        else if (key == "--answer") answer = value;
        else if (key == "--lifetime") lifetime = std::atoi(value);
        else if (key == "--drip") dripSeconds = std::atof(value);
        else if (key == "--read-rate") readRate = std::atol(value);
        else if (key == "--id") givenId = value;
        else {
            std::fprintf(stderr, "isdsmock: unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if (cert.empty() || recordDir.empty()) {
        std::fprintf(stderr, "isdsmock: --cert and --record are required\n");
        return 2;
    }

    struct soap *soap = soap_new1(SOAP_C_UTFSTRING);
    soap->bind_flags = SO_REUSEADDR;
    soap->send_timeout = soap->recv_timeout = 5;
    soap->accept_timeout = 1;
    // A small receive buffer lets a slow reader hold the client's upload back.
    if (readRate > 0)
        soap->rcvbuf = 4096;
    soap_ssl_init();
    if (soap_ssl_server_context(soap, SOAP_SSL_NO_AUTHENTICATION, cert.c_str(), nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr)) {
        soap_print_fault(soap, stderr);
        return 1;
    }
    if (!soap_valid_socket(soap_bind(soap, "127.0.0.1", 0, 10))) {
        soap_print_fault(soap, stderr);
        return 1;
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(soap->master, reinterpret_cast<sockaddr *>(&address), &length);
    const int port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port)
                                                   : ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    std::printf("PORT %d\n", port);
    std::fflush(stdout);

    endTime = std::time(nullptr) + lifetime;
    while (std::time(nullptr) < endTime && getppid() != 1) {
        if (!soap_valid_socket(soap_accept(soap)))
            continue;
        if (soap_ssl_accept(soap) == SOAP_OK) {
            received.clear();
            runtimeRecv = soap->frecv;
            soap->frecv = recordingRecv;
            isdsmock::soap_serve(soap);
            soap->frecv = runtimeRecv;
        }
        soap_destroy(soap);
        soap_end(soap);
    }
    soap_free(soap);
    return 0;
}
