// Test programs only: RSA key generation served from the made keys beside this
// file (rsa<bits>.pem, several keys each, read in turn).
//
// Most tests of the server start one or more servers, and each start makes a
// server certificate with a new RSA key: a quarter to a half second of CPU per
// key, a third of the whole test run. Every test program links this file, which
// takes the place of the OpenSSL calls through which the code asks for an RSA
// key of a size: the size is noted (and forgotten with its context), and the
// generation hands out the next unused key of that size from the file, a
// different one for each call of the program. Sizes without a file, contexts
// that are not RSA key generation, and calls past the file's last key go to
// OpenSSL as before. The code's own path (context, size, checks of the result)
// runs unchanged; only the search for primes is skipped.
//
// The OpenSSL functions this file calls are looked up at run time, so a test
// program that does not link OpenSSL does not need it either.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

template <class Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

template <class Fn>
Fn Loaded(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

std::mutex gMutex;
std::map<const EVP_PKEY_CTX*, int> gAskedBits;  // RSA sizes set on contexts not yet used
std::map<int, int> gHandedOut;                  // keys of the files handed out, by size

// The next unused key of the size, or null (no file, or all of its keys used).
EVP_PKEY* NextMadeKey(int bits) {
    static auto read = Loaded<decltype(&PEM_read_PrivateKey)>("PEM_read_PrivateKey");
    static auto release = Loaded<decltype(&EVP_PKEY_free)>("EVP_PKEY_free");
    if (!read || !release)
        return nullptr;
    const std::string path = std::string(QV_TEST_KEY_DIR) + "/rsa" + std::to_string(bits) + ".pem";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    const int wanted = gHandedOut[bits];
    EVP_PKEY* key = nullptr;
    for (int i = 0; i <= wanted; ++i) {
        if (key)
            release(key);
        key = read(file, nullptr, nullptr, nullptr);
        if (!key)
            break;
    }
    std::fclose(file);
    if (key)
        ++gHandedOut[bits];
    return key;
}

}  // namespace

extern "C" int EVP_PKEY_CTX_set_rsa_keygen_bits(EVP_PKEY_CTX* ctx, int bits) {
    static auto real = Next<decltype(&EVP_PKEY_CTX_set_rsa_keygen_bits)>("EVP_PKEY_CTX_set_rsa_keygen_bits");
    const int result = real(ctx, bits);
    if (result == 1) {
        std::lock_guard<std::mutex> lock(gMutex);
        gAskedBits[ctx] = bits;
    }
    return result;
}

extern "C" void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) {
    static auto real = Next<decltype(&EVP_PKEY_CTX_free)>("EVP_PKEY_CTX_free");
    if (ctx) {
        std::lock_guard<std::mutex> lock(gMutex);
        gAskedBits.erase(ctx);
    }
    real(ctx);
}

extern "C" int EVP_PKEY_generate(EVP_PKEY_CTX* ctx, EVP_PKEY** key) {
    static auto real = Next<decltype(&EVP_PKEY_generate)>("EVP_PKEY_generate");
    static auto isA = Loaded<decltype(&EVP_PKEY_CTX_is_a)>("EVP_PKEY_CTX_is_a");
    {
        std::lock_guard<std::mutex> lock(gMutex);
        auto asked = gAskedBits.find(ctx);
        if (asked != gAskedBits.end()) {
            const int bits = asked->second;
            gAskedBits.erase(asked);
            if (key && !*key && isA && isA(ctx, "RSA") == 1) {
                if (EVP_PKEY* made = NextMadeKey(bits)) {
                    *key = made;
                    return 1;
                }
            }
        }
    }
    return real(ctx, key);
}
