#pragma once
// ISDS client layer: plain records and functions over the generated SOAP
// stubs, integer result codes, no exceptions. It makes one call, CreateMessage.
// Texts are NUL-terminated UTF-8; everything the layer says goes to standard
// error at a process-wide level that is silent by default.
#include <cstddef>

struct soap;

// Log levels: a line is printed when its level is not greater than the
// current one, which starts at -1.
enum {
    ISDS_LOG_ERROR = 3,
    ISDS_LOG_WARNING = 4,
    ISDS_LOG_INFO = 6,
    ISDS_LOG_DEBUG = 7
};

// Result codes (0 is success).
enum {
    ISDS_OK = 0,
    ISDS_ERR_SOAP_INIT = 1,     // no SOAP context; the SOAP code is then 20
    ISDS_ERR_TLS = 3,           // the TLS client context cannot be set up
    ISDS_ERR_CALL_STARTED = 4,  // written at the start of every call
    ISDS_ERR_CALL = 5,          // the call failed; see soap_code
    ISDS_ERR_MEMORY = 7,        // out of memory, or an endpoint URL cannot be built
    ISDS_ERR_STATUS = 8,        // no dmStatus, or a status code longer than 4
    ISDS_ERR_META_TYPE = 9      // a file's meta type is not 1 to 4
};

// Defaults of the finite network time-outs, in seconds.
enum {
    ISDS_CONNECT_TIMEOUT = 30,
    ISDS_SEND_TIMEOUT = 60,
    ISDS_RECV_TIMEOUT = 120
};

// Limits of an answer: the whole of it as read (a compressed answer counts
// inflated) and a single text in it, in bytes. Larger answers fail the call.
enum {
    ISDS_REPLY_LIMIT = 1 << 20,
    ISDS_TEXT_LIMIT = 1 << 16
};

// Every started KiB of the request adds a second to the upload's bound, so an
// upload that keeps at least this pace is never cut, however large.
enum { ISDS_UPLOAD_BYTES_PER_SECOND = 1024 };

typedef int (*isds_send_hook)(struct soap *, const char *, size_t);
typedef size_t (*isds_recv_hook)(struct soap *, char *, size_t);

struct isds_conn
{
    char *username;
    char *password;
    char *host;
    char *cacerts_file;
    int tls;
    int error;
    int soap_code;
    char status_code[5];
    char *status_message;
    struct soap *soap;
    char *dm_info_endpoint;
    char *dm_operation_endpoint;
    char *dm_search_endpoint;
    char *dm_manage_endpoint;
    isds_send_hook send_hook;
    isds_recv_hook recv_hook;
    int dump_http;
    // What the last call saw of the transport, to tell its failure's cause:
    int http_status;            // the answer's HTTP status, 0 when no answer came
    int sys_errno;              // the runtime's system error number
    int request_sent;           // the whole request went out
    int timed_out;              // a time-out or the exchange's bound ended the call
    int tls_verify_error;       // why the server's certificate was refused (OpenSSL's code), else 0
    unsigned long long received; // bytes of the answer read (inflated)
    char *fault_string;         // the fault's text: the service's SOAP fault or the runtime's own
    char *fault_detail;         // the runtime's detail of a transport fault
    char *refused_id;           // a non-blank message id that came with a failed answer
    // Internal to a call: the receive function it wraps and when data last came (ms).
    isds_recv_hook call_recv;
    long long last_data_ms;
};

struct isds_file
{
    int content_kind;           // 0: binary (dmEncodedContent), else XML text (dmXMLContent)
    const void *data;
    int length;
    const char *file_guid;
    const char *up_file_guid;
    const char *description;    // dmFileDescr, the file name
    const char *format;
    const char *mime_type;
    int file_meta_type;         // 1 main, 2 enclosure, 3 signature, 4 meta
    struct isds_file *prev;
    struct isds_file *next;
};

// The record owns neither its texts nor its files.
struct isds_out
{
    const char *db_id_recipient;
    const char *dm_annotation;
    int *dm_ovm;
    const char *dm_sender_org_unit;
    long *dm_sender_org_unit_num;
    const char *dm_recipient_org_unit;
    long *dm_recipient_org_unit_num;
    const char *dm_to_hands;
    const char *dm_recipient_ref_number;
    const char *dm_recipient_ident;
    const char *dm_sender_ref_number;
    const char *dm_sender_ident;
    long *dm_legal_title_law;
    long *dm_legal_title_year;
    const char *dm_legal_title_sect;
    const char *dm_legal_title_par;
    const char *dm_legal_title_point;
    int *dm_personal_delivery;
    int *dm_allow_subst_delivery;
    struct isds_file *files;    // first file of the ring
};

struct isds_files_iter
{
    struct isds_file *first;
    struct isds_file *current;
};

int isds_set_debug_level(int level);
int isds_get_debug_level();

// Whether new connections set up a TLS client context. Verification of the
// server cannot be switched off: a request to turn it off is refused.
int isds_set_tls(int on);
int isds_get_tls();

int isds_conn_init(struct isds_conn *conn, const char *cacerts_file, const char *host);
struct isds_conn *isds_conn_new(const char *cacerts_file, const char *host);
void isds_conn_done(struct isds_conn *conn);
void isds_conn_delete(struct isds_conn *conn);
int isds_conn_set_credentials(struct isds_conn *conn, const char *username, const char *password);
void isds_conn_set_keepalive(struct isds_conn *conn, int on);
void isds_conn_set_dump_http(struct isds_conn *conn, int on);
// Time-outs of the connection in seconds (each above 0). Besides each wait,
// they bound a whole call: the upload may take the connect and send time-outs
// plus isds_upload_allowance(), the answer the receive and send time-outs.
void isds_conn_set_timeouts(struct isds_conn *conn, int connect_s, int send_s, int recv_s);
// Tests: every call goes through an HTTP proxy's CONNECT on 127.0.0.1 at
// port, so a stand-in answers for any host; the certificate must still name
// the host. 0 connects directly.
void isds_conn_set_tunnel_for_testing(struct isds_conn *conn, int port);
// Seconds added to the upload's bound for a request of the given size.
long isds_upload_allowance(unsigned long long request_bytes);
int isds_conn_login(struct isds_conn *conn);
void isds_conn_logout(struct isds_conn *conn);
// Releases what the SOAP runtime allocated for the last answer.
void isds_conn_free_answer(struct isds_conn *conn);

void isds_file_init(struct isds_file *file);
struct isds_file *isds_file_new();
void isds_file_delete(struct isds_file *file);

void isds_out_init(struct isds_out *out);
void isds_out_done(struct isds_out *out);
struct isds_out *isds_out_new();
void isds_out_delete(struct isds_out *out);
void isds_out_add(struct isds_out *out, struct isds_file *file);
struct isds_file *isds_out_remove(struct isds_out *out, int index);
void isds_out_remove_all(struct isds_out *out);
int isds_out_files_count(const struct isds_out *out);
struct isds_files_iter *isds_out_iter(const struct isds_out *out);

void isds_files_add(struct isds_file **ring, struct isds_file *file);
struct isds_file *isds_files_remove(struct isds_file **ring, int index);
int isds_files_count(const struct isds_file *ring);
struct isds_files_iter *isds_files_iter_new(struct isds_file *ring);
void isds_files_iter_delete(struct isds_files_iter *iter);
bool isds_files_iter_finished(const struct isds_files_iter *iter);
bool isds_files_iter_next(struct isds_files_iter *iter);
struct isds_file *isds_files_iter_file(const struct isds_files_iter *iter);

// Calls CreateMessage; returns a copy of the new message's id (release it
// with free()), or null on failure with the reason in the record. Only an
// answer with HTTP 200, the status "0000" and a non-blank id is a delivery;
// an answer with another status or without an id keeps the error 0 and its
// status, one with another HTTP status is error 5 with that status as the
// SOAP code.
char *ws_create_message(struct isds_conn *conn, const struct isds_out *out);
