#pragma once
// Content digests: "sha256:" followed by 64 lowercase hexadecimal digits.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace brindlemoor::core {

// Owns an OpenSSL message digest context (hashing or signing) and frees it when it goes away.
struct DigestContextFree {
    void operator()(evp_md_ctx_st* context) const noexcept;
};
using DigestContext = std::unique_ptr<evp_md_ctx_st, DigestContextFree>;

// Why a digest text was refused.
class DigestError : public Error {
public:
    using Error::Error;
};

class Digest {
public:
    // SHA-256 of exactly these bytes.
    static Digest sha256(std::string_view bytes);

    // The tagged multi-part digest: for each part, its byte length as an 8-byte big-endian
    // integer, then its bytes; nothing else. The first part names kind and layout version
    // ("bundle:v1"). Parts are hashed where they lie, never joined first.
    static Digest from_parts(const std::vector<std::string>& parts);
    static Digest from_parts(const std::vector<std::string_view>& parts);
    static Digest from_parts(std::initializer_list<std::string_view> parts);

    // 64 lowercase hexadecimal digits without prefix. Throws DigestError
    // "SHA-256 digest must contain exactly 64 lowercase hexadecimal characters".
    static Digest from_sha256_hex(std::string_view hex);

    // A whole digest text ("sha256:" + 64 lowercase hex); throws DigestError with the same
    // message when `is_valid_sha256` refuses it.
    static Digest from_text(std::string_view text);

    // True exactly for "sha256:" followed by 64 of 0-9a-f (71 bytes, nothing more).
    static bool is_valid_sha256(std::string_view text);

    const std::string& text() const noexcept { return text_; }
    // The 64 hexadecimal digits without the prefix.
    std::string hex() const { return text_.substr(7); }

    friend bool operator==(const Digest&, const Digest&) = default;
    friend auto operator<=>(const Digest&, const Digest&) = default;

private:
    explicit Digest(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

// In JSON a digest is the plain string of its text.
template <typename BasicJsonType>
void to_json(BasicJsonType& json, const Digest& digest) {
    json = digest.text();
}

// Lowercase hexadecimal SHA-256 of the bytes (64 digits, no prefix).
std::string sha256_hex(std::string_view bytes);

// Incremental SHA-256 for data that arrives in pieces (streams, large files).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(std::string_view bytes);
    // Lowercase hexadecimal of everything fed so far; the stream cannot be fed afterwards.
    std::string finish_hex();
    Digest finish() { return Digest::from_sha256_hex(finish_hex()); }

private:
    DigestContext ctx_;
};

}  // namespace brindlemoor::core
