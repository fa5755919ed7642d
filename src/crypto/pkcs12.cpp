/*
 * Reads password-protected PKCS#12 archives into keys and certificates, turns them into PEM
 * blocks, and builds new archives. Reading decodes the outer structure, checks the password
 * against the MAC when there is one, unpacks each safe and hands its bags to one reader, which
 * collects the results in archive order. The form of the password that passed the MAC check is
 * used for all later decryption. The first malformed or undecryptable part ends the reading with
 * an error, and nothing collected so far is returned.
 */
#include "crypto/pkcs12.h"

#include <climits>
#include <mutex>
#include <string>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "crypto/key_handle.h"
#include "crypto/openssl_error.h"

namespace zrk::crypto {

namespace {

struct Pkcs12Deleter {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
// Frees the elements together with the stack, so pointers taken from it with sk_..._value are
// borrowed and must not be freed or outlive it.
struct SafesDeleter {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagsDeleter {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
using detail::X509Deleter;
struct X509StackDeleter {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct P8Deleter {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};

// Bounds the recursion of BagReader::read, whose depth is set by the archive. The top level is
// depth 0, so bags at depth 4 are still read and depth 5 is refused.
constexpr int kMaxNesting = 4;

// Gives a fixed reason as invalid input and discards OpenSSL's own text, unlike opensslError.
base::Error pkcs12Error(std::string_view reason) {
  ERR_clear_error();
  return base::Error("pkcs12: " + std::string(reason), {base::Kind::InvalidInput});
}

// RC2 and 3DES live in OpenSSL's legacy provider; the default provider stays available.
// The providers are unloaded at exit, before OpenSSL's own clean-up (registered earlier, so it
// runs later), so that nothing of them outlives the process's teardown.
class Providers {
 public:
  Providers()
      : default_(OSSL_PROVIDER_try_load(nullptr, "default", 1)),
        legacy_(OSSL_PROVIDER_try_load(nullptr, "legacy", 1)) {
    // A provider that cannot be loaded leaves a null pointer, not an error; its queue entries must
    // not show up in a later message.
    ERR_clear_error();
  }
  ~Providers() {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
  }
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

 private:
  OSSL_PROVIDER* default_;
  OSSL_PROVIDER* legacy_;
};

// A function-local static is initialised once even when several threads arrive together, and its
// destructor runs at exit.
void loadProvidersOnce() { static const Providers providers; }

// The password as OpenSSL takes it: text and length, or null for "no password".
struct Password {
  // Borrowed: parsePkcs12 keeps the string alive for as long as the reader uses it.
  const char* text;
  int length;
};

class BagReader {
 public:
  explicit BagReader(Password password) : password_(password) {}

  // Walks the bags in order and appends keys and certificates to bags_. Nested contents are read
  // in place, so their entries land between those of the neighbouring bags. Kinds without a case
  // are skipped.
  base::Result<void> read(const STACK_OF(PKCS12_SAFEBAG) * bags, int depth) {
    if (depth > kMaxNesting) return base::fail(pkcs12Error("bags nested too deeply"));
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
      const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
      switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag:
          // The bag keeps ownership of this key structure, whereas the decrypted one below is new
          // and freed by its unique_ptr.
          if (auto ok = addKey(PKCS12_SAFEBAG_get0_p8inf(bag)); !ok) return ok;
          break;
        case NID_pkcs8ShroudedKeyBag: {
          std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Deleter> info(
              PKCS12_decrypt_skey(bag, password_.text, password_.length));
          // OpenSSL gives null for a wrong password and for damaged content alike; both are
          // reported as a wrong password.
          if (!info) return base::fail(pkcs12Error("decryption password incorrect"));
          if (auto ok = addKey(info.get()); !ok) return ok;
          break;
        }
        case NID_certBag:
          // Certificate bags can hold other formats than X.509; those are passed over.
          if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate) {
            if (auto ok = addCertificate(bag); !ok) return ok;
          }
          break;
        case NID_safeContentsBag:
          if (auto ok = read(PKCS12_SAFEBAG_get0_safes(bag), depth + 1); !ok) return ok;
          break;
        default:
          break;
      }
    }
    return {};
  }

  // Moves the result out, so it is called once, after the last read().
  std::vector<Pkcs12Bag> take() { return std::move(bags_); }

 private:
  base::Result<void> addKey(const PKCS8_PRIV_KEY_INFO* info) {
    // Null when a key bag carries no usable key structure.
    if (info == nullptr) return base::fail(pkcs12Error("malformed key bag"));
    detail::PkeyPtr key(EVP_PKCS82PKEY(info));
    if (!key) return base::fail(pkcs12Error("malformed private key"));
    auto converted = detail::privateKeyFrom(key.get());
    if (!converted) return base::fail(converted.error());
    Pkcs12Bag bag;
    bag.kind = Pkcs12Bag::Kind::PrivateKey;
    bag.key = std::move(*converted);
    bags_.push_back(std::move(bag));
    return {};
  }

  base::Result<void> addCertificate(const PKCS12_SAFEBAG* bag) {
    // get1 hands over a certificate of its own, which has to be freed here.
    std::unique_ptr<X509, X509Deleter> cert(PKCS12_SAFEBAG_get1_cert(bag));
    if (!cert) return base::fail(pkcs12Error("malformed certificate bag"));
    unsigned char* data = nullptr;
    // With a null `data`, i2d_X509 allocates the output itself, so the buffer must go back through
    // OPENSSL_free once copied.
    int length = i2d_X509(cert.get(), &data);
    if (length <= 0) return base::fail(pkcs12Error("malformed certificate bag"));
    Pkcs12Bag out;
    out.kind = Pkcs12Bag::Kind::Certificate;
    out.certificate.assign(data, data + length);
    OPENSSL_free(data);
    bags_.push_back(std::move(out));
    return {};
  }

  Password password_;
  std::vector<Pkcs12Bag> bags_;
};

}  // namespace

base::Result<std::vector<Pkcs12Bag>> parsePkcs12(ByteView archive, std::string_view password) {
  loadProvidersOnce();
  // The decoder takes the length as a signed long, so a larger size would not survive the cast.
  if (archive.empty() || archive.size() > LONG_MAX) return base::fail(pkcs12Error("malformed archive"));
  const unsigned char* data = archive.data();
  std::unique_ptr<PKCS12, Pkcs12Deleter> p12(d2i_PKCS12(nullptr, &data, static_cast<long>(archive.size())));
  if (!p12) return base::fail(pkcs12Error("malformed archive"));
  // d2i_PKCS12 moves `data` past what it consumed; anything short of the end means extra bytes.
  if (data != archive.data() + archive.size()) return base::fail(pkcs12Error("trailing data after the archive"));

  // A string_view need not end with a null character, so the password is copied into a string that
  // does.
  std::string text(password);
  Password pass{text.c_str(), static_cast<int>(text.size())};
  if (PKCS12_mac_present(p12.get())) {
    bool verified = PKCS12_verify_mac(p12.get(), pass.text, pass.length) == 1;
    // An empty password is written by some tools as "no password" (no BMP terminator).
    if (!verified && text.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0) == 1) {
      // Keep the form that matched: decrypting the safes and the key bags derives its keys from
      // the same password.
      pass = Password{nullptr, 0};
      verified = true;
    }
    if (!verified) return base::fail(pkcs12Error("decryption password incorrect"));
  }

  std::unique_ptr<STACK_OF(PKCS7), SafesDeleter> safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return base::fail(pkcs12Error("malformed archive"));
  BagReader reader(pass);
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter> bags;
    switch (OBJ_obj2nid(safe->type)) {
      case NID_pkcs7_data:
        bags.reset(PKCS12_unpack_p7data(safe));
        if (!bags) return base::fail(pkcs12Error("malformed archive"));
        break;
      case NID_pkcs7_encrypted:
        bags.reset(PKCS12_unpack_p7encdata(safe, pass.text, pass.length));
        if (!bags) return base::fail(pkcs12Error("decryption password incorrect"));
        break;
      default:
        // Goes on to the next safe; reaching read() below would pass it a null stack.
        continue;
    }
    // Depth starts again at 0 for each safe.
    if (auto ok = reader.read(bags.get(), 0); !ok) return base::fail(ok.error());
  }
  // Steps that succeeded in the end, such as the second MAC attempt, may have left entries in the
  // queue.
  ERR_clear_error();
  return reader.take();
}

// Converts each bag in order. RSA and EC keys have an encoding here; one key of another type fails
// the whole conversion, certificates included.
base::Result<std::vector<PemBlock>> pkcs12ToPem(ByteView archive, std::string_view password) {
  auto bags = parsePkcs12(archive, password);
  if (!bags) return base::fail(bags.error());
  std::vector<PemBlock> blocks;
  for (const auto& bag : *bags) {
    if (bag.kind == Pkcs12Bag::Kind::Certificate) {
      blocks.push_back(PemBlock{"CERTIFICATE", {}, bag.certificate});
      continue;
    }
    base::Result<Bytes> der = bag.key.type == KeyType::RSA  ? marshalPkcs1PrivateKey(bag.key)
                              : bag.key.type == KeyType::EC ? marshalEcPrivateKey(bag.key)
                                                            : base::Result<Bytes>(base::fail(
                                                                  pkcs12Error("found unknown private key type in PKCS#8 wrapping")));
    if (!der) return base::fail(der.error());
    blocks.push_back(PemBlock{"PRIVATE KEY", {}, std::move(*der)});
  }
  return blocks;
}

// The first certificate of `chain` is the one that belongs to `key`; the rest are stored as
// additional certificates. Each entry is DER and is parsed before the archive is built.
base::Result<Bytes> createPkcs12(const PrivateKey& key, const std::vector<Bytes>& chain, std::string_view password) {
  if (chain.empty()) return base::failf("pkcs12: no certificate given");
  auto pkey = detail::pkeyOf(key);
  if (!pkey) return base::fail(pkey.error());
  std::vector<std::unique_ptr<X509, X509Deleter>> certs;
  for (const auto& der : chain) {
    const unsigned char* data = der.data();
    certs.emplace_back(d2i_X509(nullptr, &data, static_cast<long>(der.size())));
    if (!certs.back()) return base::fail(pkcs12Error("malformed certificate"));
  }
  std::unique_ptr<STACK_OF(X509), X509StackDeleter> authorities(sk_X509_new_null());
  // Starts at 1 because certs[0] is passed separately. The stack gets duplicates, as both it and
  // `certs` free their elements; sharing one pointer would free it twice.
  for (std::size_t i = 1; i < certs.size(); ++i) {
    if (!authorities || sk_X509_push(authorities.get(), X509_dup(certs[i].get())) <= 0) {
      return base::fail(detail::opensslError("pkcs12: cannot collect the chain"));
    }
  }
  std::string text(password);
  // The null leaves out a friendly name, and the zeros select OpenSSL's defaults for algorithms,
  // iteration counts and key type.
  std::unique_ptr<PKCS12, Pkcs12Deleter> p12(PKCS12_create(text.c_str(), nullptr, pkey->get(), certs[0].get(),
                                                           authorities.get(), 0, 0, 0, 0, 0));
  if (!p12) return base::fail(detail::opensslError("pkcs12: cannot create the archive"));
  unsigned char* data = nullptr;
  int length = i2d_PKCS12(p12.get(), &data);
  if (length <= 0) return base::fail(detail::opensslError("pkcs12: cannot encode the archive"));
  Bytes out(data, data + length);
  OPENSSL_free(data);
  return out;
}

}  // namespace zrk::crypto
