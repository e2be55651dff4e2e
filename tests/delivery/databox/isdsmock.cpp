// A stand-in for the ISDS message-operations service: TLS on 127.0.0.1, HTTP
// Basic login, CreateMessage answered as the command line asks. Each request
// is written, as received (HTTP head and body), into the record directory.
//
// isdsmock --cert server.pem --record DIR [--user U --password P]
//          [--answer ok|status|longstatus|nostatus|fault|silent] [--lifetime SECONDS]
// Prints "PORT <n>" on standard output once it listens.
#include "isdsmockH.h"
#include "dmOperationsBinding.nsmap"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace isdsmock;

namespace {

std::string answer = "ok";
std::string user;
std::string password;
std::string recordDir;
int requestCount = 0;

size_t (*runtimeRecv)(struct soap *, char *, size_t) = nullptr;
std::string received;

size_t recordingRecv(struct soap *soap, char *buf, size_t len)
{
    const size_t n = runtimeRecv(soap, buf, len);
    received.append(buf, n);
    return n;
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
    if (answer == "fault")
        return soap_sender_fault(soap, "Chybný požadavek", nullptr);
    if (answer == "silent") {
        sleep(10);
        return SOAP_EOF;
    }
    if (answer == "nostatus") {
        response.dmID = soap_strdup(soap, "4711083");
        return SOAP_OK;
    }
    response.dmStatus = soap_new_ns1__tStatus(soap);
    if (answer == "ok") {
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

    const std::time_t end = std::time(nullptr) + lifetime;
    while (std::time(nullptr) < end && getppid() != 1) {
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
