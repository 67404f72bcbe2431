// Fuzzes the manifest reader with patch_executable: any JSON text as manifest.json,
// applied to a small fixed original and blob. Every outcome is a result or a Failure.
#include "core/digest.hpp"
#include "core/failure.hpp"
#include "core/package.hpp"

namespace {

const core::Bytes& original() {
    static const core::Bytes bytes = [] {
        core::Bytes b(256);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(i);
        return b;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const core::Bytes append = core::bytes_of("blob");
    try {
        core::Json manifest = core::parse_json(text, "manifest.json");
        if (!manifest.is_object()) return 0;
        // Let the fuzzer reach the change loop: fill in the digest gates it cannot guess.
        if (manifest.contains("input_sha256") && manifest["input_sha256"] == "original")
            manifest["input_sha256"] = core::sha256_hex(original());
        if (manifest.contains("append_sha256") && manifest["append_sha256"] == "append")
            manifest["append_sha256"] = core::sha256_hex(append);
        const core::Bytes patched = core::patch_executable(original(), manifest, append);
        if (patched.size() != original().size() + append.size()) __builtin_trap();
    } catch (const core::Failure&) {
    }
    return 0;
}
