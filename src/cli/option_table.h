// Every option of tarvelin-cli, once. The parser reads it, each command's --help lists its rows, and the
// build writes the bash completion from it (packaging/completion.cmake reads the rows as they stand
// here: each begins with its long name, short letter, value and commands, in that order). The manual
// pages say the same in prose; the options_table test holds them, the help and the completion to it.
#pragma once

#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/translation.h"

namespace tarvelin::cli {

// What an option takes, and so what the completion offers for it.
enum class ValueKind {
    kFlag,    // no value
    kText,    // a key or a length: nothing to offer
    kFile,    // a file name
    kFolder,  // a folder's name
};

struct OptionRow {
    const char* long_name;
    char short_name;
    ValueKind kind;
    // The commands that take it, by name and separated by blanks; "*" every command; "" none, for an
    // option of the program that says the same whatever the command (the completion offers it only
    // before a command; the parser takes it anywhere, as it takes --help, before the command counts).
    const char* commands;
    const char* value;  // the placeholder of the value in the help, for the catalogue; nullptr for a flag
    // Its help, for the catalogue: lines without the column, which the help adds.
    const char* help;
    std::optional<std::string> Arguments::* text;  // where a value goes
    bool Arguments::* flag;                        // where a flag goes
};

// In the order of the help: a command's own options, then those of every command.
inline constexpr OptionRow kOptionTable[] = {
    {"key-length", 'l', ValueKind::kText, "encrypt pack", N_("L"), N_("the key's length"),
     &Arguments::key_length, nullptr},
    {"key-out", 'o', ValueKind::kFile, "encrypt pack", N_("FILE"),
     N_("the key into the new FILE instead of standard output (it must not\n"
        "exist; mode 0600), flushed to the disk with its folder"),
     &Arguments::key_out, nullptr},
    {"into", 'd', ValueKind::kFolder, "unpack", N_("FOLDER"),
     N_("every file of the archive in order into FOLDER/1, FOLDER/2, ...,\n"
        "with no list of names; the folder is made when it is missing (one\n"
        "level). A file that is there already is not replaced: the work ends\n"
        "on it with status 2, and the files written before it stay"),
     &Arguments::into, nullptr},
    {"key", 'k', ValueKind::kText, "decrypt unpack", N_("KEY"),
     N_("the key on the command line; other users see it in the process list"), &Arguments::key, nullptr},
    {"key-file", 'K', ValueKind::kFile, "decrypt unpack", N_("FILE"),
     N_("the key from a file (\"-\": from standard input, and on a terminal it is\n"
        "asked for without echo); its final line end is not part of the key;\n"
        "not the same file as --password-file"),
     &Arguments::key_file, nullptr},
    {"password-file", 'p', ValueKind::kFile, "*", N_("FILE"), N_("the password, for scripts"),
     &Arguments::password_input, nullptr},
    {"password-record", 'r', ValueKind::kFile, "*", N_("FILE"),
     N_("another password file in place of the one found so"), &Arguments::password_record, nullptr},
    {"quiet", 'q', ValueKind::kFlag, "*", nullptr,
     N_("no progress line (it goes to standard error when that is a\n"
        "terminal and the work takes longer than a second)"),
     nullptr, &Arguments::quiet},
    {"help", 'h', ValueKind::kFlag, "*", nullptr, N_("this help"), nullptr, &Arguments::help},
    {"version", 'V', ValueKind::kFlag, "", nullptr, N_("the program's version"), nullptr,
     &Arguments::version},
};

}  // namespace tarvelin::cli
