#include "lookout/TestMessage.h"

#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <vector>

namespace lookout {

namespace {

std::optional<std::string> base64Decode(const std::string &text)
{
    std::string clean;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return std::nullopt;
    // Padding: at most two '=', only at the very end (so never a whole
    // quantum of them, which would leave less text than padding).
    const auto pad = clean.find('=');
    const std::size_t padding = pad == std::string::npos ? 0 : clean.size() - pad;
    if (padding > 2 || (pad != std::string::npos && clean.find_first_not_of('=', pad) != std::string::npos))
        return std::nullopt;
    std::string out(clean.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
        reinterpret_cast<const unsigned char *>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0 || static_cast<std::size_t>(n) < padding)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<std::string> run(
    bool encrypt, const std::string &input, const platform::Secret &key, const platform::Secret &iv)
{
    if (key.reveal().size() != 32 || iv.reveal().size() != 16)
        return std::nullopt;
    Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
               reinterpret_cast<const unsigned char *>(key.reveal().data()),
               reinterpret_cast<const unsigned char *>(iv.reveal().data()), encrypt ? 1 : 0)
            != 1)
        return std::nullopt;
    std::string out(input.size() + 32, '\0');
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &n,
            reinterpret_cast<const unsigned char *>(input.data()), static_cast<int>(input.size()))
            != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + n, &tail) != 1)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

} // namespace

std::optional<std::string> decryptTestMessage(
    const std::string &base64, const platform::Secret &key, const platform::Secret &iv)
{
    if (base64.size() > kMaxTestMessageText)
        return std::nullopt;
    auto cipher = base64Decode(base64);
    if (!cipher || cipher->empty() || cipher->size() > kMaxTestMessageCipher)
        return std::nullopt;
    return run(false, *cipher, key, iv);
}

std::string encryptTestMessage(const std::string &plain, const platform::Secret &key, const platform::Secret &iv)
{
    auto cipher = run(true, plain, key, iv);
    if (!cipher)
        return {};
    std::string out(4 * ((cipher->size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
        reinterpret_cast<const unsigned char *>(cipher->data()), static_cast<int>(cipher->size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace lookout
