// The TLS server with OpenSSL: the session reads and writes the caller's stream through a BIO
// of its own, so no socket handle crosses into this module.
#include "crypto/tls_server.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <limits>
#include <mutex>

#include "crypto/openssl_error.h"

namespace zrk::crypto {
namespace {

using detail::opensslError;

// Borrowed pointers, not owned: the caller's reader and writer must outlive the session that holds
// them.
struct Streams {
  base::Reader* in;
  base::Writer* out;
};

// BIO write callback. The writer reports success or failure and no partial count, so success means
// the full length was taken. With the retry flags cleared, -1 is a final failure and not a request
// to try again.
int streamWrite(BIO* bio, const char* data, int length) {
  auto* streams = static_cast<Streams*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  auto written = streams->out->write(std::span(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
  return written ? length : -1;
}

// BIO read callback, which may return fewer bytes than asked for; OpenSSL calls it again when it
// needs more.
int streamRead(BIO* bio, char* data, int length) {
  auto* streams = static_cast<Streams*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  auto n = streams->in->read(std::span(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(length)));
  if (!n) return -1;
  return static_cast<int>(*n);  // 0: the peer closed the connection
}

// OpenSSL flushes the BIO during the handshake and treats a result of zero as failure, so flush
// has to report 1 although nothing is buffered here. Other commands are answered as unsupported.
long streamCtrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int streamCreate(BIO* bio) {
  // Until a BIO is marked as initialised, OpenSSL refuses to read from it or write to it.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* streamMethod() {
  // Built once, on first use, under the thread-safe initialisation of a local static. It is never
  // freed, since BIOs keep pointing to it.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "zrk stream");
    BIO_meth_set_write(m, streamWrite);
    BIO_meth_set_read(m, streamRead);
    BIO_meth_set_ctrl(m, streamCtrl);
    BIO_meth_set_create(m, streamCreate);
    return m;
  }();
  return method;
}

// One deleter for the OpenSSL types used here; overload resolution picks the matching free
// function. unique_ptr does not call it for null.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
};

// One TLS connection: start() must succeed before read() or write() is used. The BIO keeps the
// address of streams_, so the object must stay where it was created; accept() moves the
// unique_ptr, not the session.
class Session final : public TlsSession {
 public:
  Session(base::Reader& in, base::Writer& out) : streams_{&in, &out} {}
  base::Result<void> start(SSL_CTX* ctx) {
    ssl_.reset(SSL_new(ctx));
    BIO* bio = BIO_new(streamMethod());
    if (!ssl_ || bio == nullptr) {
      // Until SSL_set_bio runs, the BIO belongs to this function. BIO_free accepts null, which
      // covers the case where creating the BIO was what failed.
      BIO_free(bio);
      return base::fail(opensslError("tls handshake"));
    }
    BIO_set_data(bio, &streams_);
    // Hands the BIO over: ssl_ frees it from now on. Passing the same BIO for both directions uses
    // up a single reference.
    SSL_set_bio(ssl_.get(), bio, bio);
    // SSL_get_error and the error text both look at the thread's error queue, so leftovers from
    // earlier calls must go first.
    ERR_clear_error();
    if (SSL_accept(ssl_.get()) != 1) return base::fail(opensslError("tls handshake"));
    return {};
  }

  base::Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    ERR_clear_error();
    // SSL_read takes an int, so a larger buffer is filled in part and the caller reads again.
    const int want = static_cast<int>(std::min<std::size_t>(buf.size(), std::numeric_limits<int>::max()));
    int n = SSL_read(ssl_.get(), buf.data(), want);
    if (n > 0) return static_cast<std::size_t>(n);
    int code = SSL_get_error(ssl_.get(), n);
    // This code means that the peer ended the session with a close_notify alert. A stream that
    // just stops without one ends up in the error below.
    if (code == SSL_ERROR_ZERO_RETURN) return 0;
    return base::fail(opensslError("tls read"));
  }

  base::Result<void> write(std::span<const std::uint8_t> data) override {
    while (!data.empty()) {
      ERR_clear_error();
      // Pieces of at most 1 MiB keep the length within int: 2.5 MiB goes out in three rounds.
      const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
      int n = SSL_write(ssl_.get(), data.data(), chunk);
      if (n <= 0) return base::fail(opensslError("tls write"));
      data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
  }

  ~Session() override {
    // Sends close_notify without waiting for the peer's answer. This still writes to the caller's
    // stream, another reason why it must outlive the session.
    if (ssl_) SSL_shutdown(ssl_.get());
  }

 private:
  // Declared before ssl_ and so destroyed after it, which keeps the BIO's pointer valid while
  // SSL_free runs.
  Streams streams_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

class SelfSignedServer final : public TlsServer {
 public:
  SelfSignedServer(std::unique_ptr<SSL_CTX, SslFree> ctx, std::string pem) : ctx_(std::move(ctx)), pem_(std::move(pem)) {}
  // Each call makes an independent session from the shared context. SSL_new takes its own
  // reference to that context, so a session may outlive the server.
  base::Result<std::unique_ptr<TlsSession>> accept(base::Reader& in, base::Writer& out) override {
    auto session = std::make_unique<Session>(in, out);
    if (auto started = session->start(ctx_.get()); !started) return base::fail(started.error());
    return std::unique_ptr<TlsSession>(std::move(session));
  }
  const std::string& certificatePem() const override { return pem_; }

 private:
  std::unique_ptr<SSL_CTX, SslFree> ctx_;
  std::string pem_;
};

base::Error serverError(std::string_view what) { return base::wrap("tls server", opensslError(what)); }

// `value` uses OpenSSL's configuration syntax, e.g. "critical,CA:FALSE". The certificate is passed
// as both issuer and subject because it signs itself. X509_add_ext stores a copy, so the extension
// is freed here whether or not it was added.
bool addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

}  // namespace

// Generates the key, builds and signs the certificate, renders it as PEM, then puts both into a
// context. The key is not written out; it stays in memory with the context.
base::Result<std::shared_ptr<TlsServer>> NewSelfSignedTlsServer(std::string_view commonName,
                                                                std::span<const std::string> dnsNames,
                                                                std::span<const std::string> ipAddresses) {
  std::unique_ptr<EVP_PKEY, SslFree> key(EVP_EC_gen("P-256"));
  if (!key) return base::fail(serverError("key"));
  std::unique_ptr<X509, SslFree> cert(X509_new());
  if (!cert) return base::fail(serverError("certificate"));
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof(serial)) != 1) return base::fail(serverError("serial number"));
  // Clears the top bit, e.g. 0xF3 becomes 0x73, so the serial fits 16 bytes in DER without an
  // extra leading zero byte.
  serial[0] &= 0x7F;
  BIGNUM* serialNumber = BN_bin2bn(serial, sizeof(serial), nullptr);
  const std::string name(commonName);
  std::string alternatives;
  // Joins the names into one list, such as "DNS:a,DNS:b", with a comma before every entry but the
  // first.
  for (const auto& dns : dnsNames) alternatives += (alternatives.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ipAddresses) alternatives += (alternatives.empty() ? "IP:" : ",IP:") + ip;
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The first failing step stops the chain. The common name must be in `subject` before it is
  // copied as issuer, and signing comes last because the signature covers all the fields. Version
  // 2 is the encoding of X.509 v3, which extensions require.
  bool ok = serialNumber != nullptr && BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert.get())) != nullptr &&
            X509_set_version(cert.get(), 2) == 1 && X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600) != nullptr &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()),
                                       -1, -1, 0) == 1 &&
            X509_set_issuer_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
            addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
            addExtension(cert.get(), NID_ext_key_usage, "serverAuth") &&
            (alternatives.empty() || addExtension(cert.get(), NID_subject_alt_name, alternatives)) &&
            X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  // Freed ahead of the check so that both outcomes release it; the certificate holds its own copy
  // of the number.
  BN_free(serialNumber);
  if (!ok) return base::fail(serverError("certificate"));

  std::unique_ptr<BIO, SslFree> pemOut(BIO_new(BIO_s_mem()));
  if (!pemOut || PEM_write_bio_X509(pemOut.get(), cert.get()) != 1) return base::fail(serverError("certificate PEM"));
  char* pemData = nullptr;
  // pemData points into the BIO's memory and has no terminating NUL, so the text is copied by
  // length while the BIO still lives.
  long pemLength = BIO_get_mem_data(pemOut.get(), &pemData);
  std::string pem(pemData, static_cast<std::size_t>(pemLength));

  std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_server_method()));
  // The context takes its own references to the certificate and the key, so the local owners may
  // let go on return. With the certificate set first, setting the key also checks that the two
  // belong together.
  if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(ctx.get(), cert.get()) != 1 || SSL_CTX_use_PrivateKey(ctx.get(), key.get()) != 1) {
    return base::fail(serverError("context"));
  }
  return std::shared_ptr<TlsServer>(std::make_shared<SelfSignedServer>(std::move(ctx), std::move(pem)));
}

}  // namespace zrk::crypto
