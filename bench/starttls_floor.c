/* The floor for one delivery over TLS: the least a client can do to send one message with OpenSSL, the
 * certificate verified (chain and name), in the dialogue postrix has with a server that offers PIPELINING:
 * greeting, EHLO, STARTTLS, handshake, EHLO, MAIL + RCPT + DATA in one write, the message and its end with
 * QUIT in one write. TCP_NODELAY on the socket, TCP_QUICKACK before every wait for a reply.
 *
 *   starttls_floor HOST PORT starttls|implicit CAFILE|- FROM TO MESSAGE
 *
 * CAFILE "-" trusts OpenSSL's default store (SSL_CTX_set_default_verify_paths). MESSAGE is sent as it is
 * (no dot-stuffing: the benchmark's message has no line starting with a dot). Exit status 0 when the
 * server accepted the message. A benchmark tool, not part of postrix. */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int fd = -1;
static SSL* ssl = NULL;
static char buffer[16384];
static size_t held = 0;

static void fail(const char* what) {
    fprintf(stderr, "starttls_floor: %s\n", what);
    ERR_print_errors_fp(stderr);
    exit(1);
}

static void put(const char* data, size_t size) {
    while (size > 0) {
        ssize_t done;
        if (ssl != NULL) {
            size_t written = 0;
            done = SSL_write_ex(ssl, data, size, &written) == 1 ? (ssize_t)written : -1;
        } else {
            done = send(fd, data, size, MSG_NOSIGNAL);
        }
        if (done <= 0) fail("write failed");
        data += done;
        size -= (size_t)done;
    }
}

static void put_text(const char* text) { put(text, strlen(text)); }

/* Reads one whole reply (its last line has a space after the code) and checks its first digit. */
static void reply(char expected) {
    for (;;) {
        char* end;
        while ((end = memchr(buffer, '\n', held)) == NULL) {
            int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            ssize_t got;
            if (ssl != NULL) {
                size_t read = 0;
                got = SSL_read_ex(ssl, buffer + held, sizeof buffer - held, &read) == 1 ? (ssize_t)read : -1;
            } else {
                got = recv(fd, buffer + held, sizeof buffer - held, 0);
            }
            if (got <= 0) fail("connection lost while waiting for a reply");
            held += (size_t)got;
        }
        size_t length = (size_t)(end - buffer) + 1;
        int last = length >= 4 && buffer[3] == ' ';
        if (buffer[0] != expected) {
            fwrite(buffer, 1, length, stderr);
            fail("unexpected reply");
        }
        memmove(buffer, buffer + length, held - length);
        held -= length;
        if (last) return;
    }
}

static void start_tls(const char* host, const char* ca_file) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == NULL) fail("SSL_CTX_new");
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    if (strcmp(ca_file, "-") == 0) {
        if (SSL_CTX_set_default_verify_paths(context) != 1) fail("default verify paths");
    } else if (SSL_CTX_load_verify_file(context, ca_file) != 1) {
        fail("CA file");
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, NULL);
    ssl = SSL_new(context);
    SSL_CTX_free(context);
    if (ssl == NULL || SSL_set_fd(ssl, fd) != 1 || SSL_set_tlsext_host_name(ssl, host) != 1 ||
        SSL_set1_host(ssl, host) != 1) {
        fail("SSL_new");
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    if (SSL_connect(ssl) != 1) fail("handshake");
}

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: starttls_floor HOST PORT starttls|implicit CAFILE|- FROM TO MESSAGE\n");
        return 2;
    }
    const char* host = argv[1];
    int implicit = strcmp(argv[3], "implicit") == 0;

    FILE* file = fopen(argv[7], "rb");
    if (file == NULL) fail("cannot open the message");
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* message = malloc((size_t)size + 1);
    if (message == NULL || fread(message, 1, (size_t)size, file) != (size_t)size) fail("cannot read the message");
    fclose(file);

    struct addrinfo hints = {0}, *list = NULL;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, argv[2], &hints, &list) != 0) fail("cannot resolve");
    for (struct addrinfo* at = list; at != NULL; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (fd >= 0 && connect(fd, at->ai_addr, at->ai_addrlen) == 0) break;
        if (fd >= 0) close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) fail("cannot connect");
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    if (implicit) start_tls(host, argv[4]);
    reply('2');
    put_text("EHLO floor.example\r\n");
    reply('2');
    if (!implicit) {
        put_text("STARTTLS\r\n");
        reply('2');
        start_tls(host, argv[4]);
        put_text("EHLO floor.example\r\n");
        reply('2');
    }
    char envelope[1024];
    snprintf(envelope, sizeof envelope, "MAIL FROM:<%s>\r\nRCPT TO:<%s>\r\nDATA\r\n", argv[5], argv[6]);
    put_text(envelope);
    reply('2');
    reply('2');
    reply('3');
    put(message, (size_t)size);
    put_text(size > 0 && message[size - 1] == '\n' ? ".\r\nQUIT\r\n" : "\r\n.\r\nQUIT\r\n");
    reply('2');
    reply('2');
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
    free(message);
    return 0;
}
