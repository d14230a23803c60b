/*
 * Computes SHA-256 through OpenSSL's EVP interface and formats results as "sha256:" plus lowercase
 * hex. The one-shot hash, the length-prefixed multi-part form and the incremental stream share the
 * helpers that create a context, feed it bytes and turn the final hash into hex. The parsing
 * functions accept only texts that is_valid_sha256 approves.
 */
#include "core/digest.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace brindlemoor::core {

void DigestContextFree::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }

namespace {

constexpr std::string_view kPrefix = "sha256:";
constexpr const char* kHexMessage = "SHA-256 digest must contain exactly 64 lowercase hexadecimal characters";

DigestContext new_context() {
    DigestContext ctx(EVP_MD_CTX_new());
    // A failed allocation or initialisation surfaces as bad_alloc, so callers only ever get a
    // context already set up for SHA-256.
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    return ctx;
}

void feed(EVP_MD_CTX* ctx, std::string_view bytes) {
    // Empty input feeds nothing; the hash of no bytes comes from finishing an untouched context.
    if (!bytes.empty()) EVP_DigestUpdate(ctx, bytes.data(), bytes.size());
}

// The length prefix makes every split distinct: parts {"ab","c"} hash the bytes 0..02 a b 0..01 c,
// which differs from {"a","bc"}.
void feed_part(EVP_MD_CTX* ctx, std::string_view part) {
    std::array<unsigned char, 8> length{};
    auto n = static_cast<std::uint64_t>(part.size());
    // Fills the array from its last byte backward, giving big-endian order: a size of 258 becomes
    // 00 00 00 00 00 00 01 02.
    for (int k = 7; k >= 0; --k) {
        length[static_cast<std::size_t>(k)] = static_cast<unsigned char>(n & 0xFF);
        n >>= 8;
    }
    EVP_DigestUpdate(ctx, length.data(), length.size());
    feed(ctx, part);
}

std::string finish_context(EVP_MD_CTX* ctx) {
    // The buffer is sized for the largest digest OpenSSL supports; for SHA-256, len becomes 32,
    // which yields 64 hex digits.
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // The high nibble comes first, so the byte 0x3f becomes "3f".
        hex.push_back(kDigits[out[i] >> 4]);
        hex.push_back(kDigits[out[i] & 0x0F]);
    }
    return hex;
}

template <typename Parts>
std::string parts_hex(const Parts& parts) {
    const DigestContext ctx = new_context();
    for (const auto& part : parts) feed_part(ctx.get(), std::string_view(part));
    return finish_context(ctx.get());
}

bool is_lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    const DigestContext ctx = new_context();
    feed(ctx.get(), bytes);
    return finish_context(ctx.get());
}

Digest Digest::sha256(std::string_view bytes) { return Digest(std::string(kPrefix) + sha256_hex(bytes)); }

Digest Digest::from_parts(const std::vector<std::string>& parts) {
    return Digest(std::string(kPrefix) + parts_hex(parts));
}
Digest Digest::from_parts(const std::vector<std::string_view>& parts) {
    return Digest(std::string(kPrefix) + parts_hex(parts));
}
Digest Digest::from_parts(std::initializer_list<std::string_view> parts) {
    return Digest(std::string(kPrefix) + parts_hex(parts));
}

bool Digest::is_valid_sha256(std::string_view text) {
    // The total length must be 7 prefix bytes plus 64 digits, which is 71; uppercase digits are
    // refused.
    return text.size() == kPrefix.size() + 64 && text.substr(0, kPrefix.size()) == kPrefix &&
           is_lower_hex(text.substr(kPrefix.size()));
}

// The prefix is added before validation, so a single check serves both this function and
// from_text.
Digest Digest::from_sha256_hex(std::string_view hex) {
    std::string text = std::string(kPrefix) + std::string(hex);
    if (!is_valid_sha256(text)) throw DigestError(kHexMessage);
    return Digest(std::move(text));
}

Digest Digest::from_text(std::string_view text) {
    if (!is_valid_sha256(text)) throw DigestError(kHexMessage);
    return Digest(std::string(text));
}

Sha256Stream::Sha256Stream() : ctx_(new_context()) {}
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { feed(ctx_.get(), bytes); }

std::string Sha256Stream::finish_hex() { return finish_context(ctx_.get()); }

}  // namespace brindlemoor::core
