// CheckPassword against the record rule read off the file's bytes directly. The first input byte says
// how many of the following bytes are the typed password; the rest is the password file. The reference
// looks at the whole file, where the product reads only a short head of it, so a first line cut or
// measured wrongly at that border disagrees.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/password/password_record.h"
#include "scratch_file.h"

namespace {

using tarvelin::fuzzing::Expect;

bool ReferenceMatches(std::string_view password, std::string_view file) {
    std::size_t line_end = 0;
    while (line_end < file.size() && file[line_end] != '\r' && file[line_end] != '\n') ++line_end;
    std::string_view record = file.substr(0, line_end);
    if (record.size() >= 3) record.remove_suffix(3);
    return record == tarvelin::DigestText(password);
}

bool IsDigestText(const std::string& digest) {
    if (digest.size() != 32) return false;
    for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Well past the head the check reads: longer inputs find nothing new, only cost time.
    if (size == 0 || size > 4096) return -1;
    static tarvelin::fuzzing::ScratchFile password_file("md5");

    const std::size_t password_size = std::min<std::size_t>(data[0], size - 1);
    const std::string_view password(reinterpret_cast<const char*>(data + 1), password_size);
    const std::string_view file(reinterpret_cast<const char*>(data + 1 + password_size),
                                size - 1 - password_size);
    password_file.Replace({data + 1 + password_size, file.size()});

    Expect(IsDigestText(tarvelin::DigestText(password)), "digest is not 32 lower-case hex digits");
    const bool matches =
        tarvelin::CheckPassword(password, password_file.Path()) == tarvelin::PasswordCheck::kMatch;
    Expect(matches == ReferenceMatches(password, file), "password check");
    return 0;
}
