#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "cli/arguments.h"
#include "core/io/file_access.h"
#include "core/io/run_failed.h"

namespace tarvelin::cli {

// The steps every command is made of, in the command line's words: the refusals and failures of a step,
// the names of its files, the key it is given and what it prints.

inline constexpr const char* kDefaultKeyLength = "6";

// Ends the command: a refused input (kRefused), a failure of the system (kRunFailed).
[[noreturn]] void Refuse(const std::string& message);
[[noreturn]] void Fail(const std::string& message);

// "FIRST and SECOND: one and the same file".
std::string SameFileWords(const std::string& first, const std::string& second);

// What `word` (a file or a step) met: "WORD: REASON".
std::string Said(const std::string& word, const std::string& reason);

// "NAME: cannot create: REASON".
std::string CannotCreate(const std::string& name, const RunFailed& failure);

// What a refused or failed step says, in the command line's words, one message for each kind of failure
// and role of the file it concerns: the file is named as the failure names it, else the failure is of
// `step` as a whole (a pass, a member on its way); `left` says what the command's files hold afterwards
// (empty: nothing was touched yet). Refusals of input are status 2, failures of the system status 1, a
// stop 128 + the signal.
[[noreturn]] void Explain(const RunFailed& failure, const std::string& step = {},
                          const std::string& left = {});

// Runs `step`, whose failures name their file: a failure is explained (Explain).
template <typename Step>
decltype(auto) Explaining(Step&& step) {
    try {
        return step();
    } catch (const RunFailed& failure) {
        Explain(failure);
    }
}

// A key that reached standard error only: the work is done, but the command has failed its user.
void RequireGiven(bool given, const std::string& done);

// A run from `source` into `destination` must not empty its own source, under whatever two names, nor
// write the password record: the core's refusal, explained.
RunNames NamesOrRefuse(const std::string& source, const std::string& destination);

// The key of decrypt and unpack (--key, or the file of --key-file): only a key a run can have drawn.
std::string TypedKey(const Arguments& arguments);

// Prints `text` on standard output; a failed or closed standard output fails the command.
void PrintOut(const std::string& text);

// A destination that standard output or error goes to would take the key line or a message among the
// result's bytes, and a success would be reported over a broken result.
void RefuseStandardStream(const std::string& word);

// The status and message of whatever ended `what`: the command's own outcome, or a failure no step
// expected (memory, a thread the system would not start) in words that name it, followed by what the
// files hold then (`left`, when there is something to say).
std::pair<int, std::string> Ending(const std::exception_ptr& ended, const std::string& what,
                                   const std::string& left);

// An archive that holds no member.
[[noreturn]] void NoArchive(const std::string& word);

// A stop while the archive was read, and what its outputs hold then.
std::string Reading(const std::string& word, const std::string& left);

}  // namespace tarvelin::cli
