#include "cli/arguments.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "cli/option_table.h"
#include "cli/outcome.h"
#include "cli/password_gate.h"
#include "cli/translation.h"

namespace tarvelin::cli {
namespace {

// Every option of the command line is a row of kOptionTable. A value is taken as the bytes given
// (G_OPTION_ARG_FILENAME): file names are bytes, and a key or a length that is not valid text must reach
// its own refusal.
using Option = OptionRow;
constexpr std::span<const Option> kOptions(kOptionTable);

const Option* FindLong(std::string_view name) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(),
                                    [&](const Option& option) { return option.long_name == name; });
    return found == kOptions.end() ? nullptr : &*found;
}

const Option* FindShort(char name) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(),
                                    [&](const Option& option) { return option.short_name == name; });
    return found == kOptions.end() ? nullptr : &*found;
}

struct CommandShape {
    std::string_view name;
    std::size_t fewest_operands;
    std::size_t most_operands;
    // For the catalogue, shown through _(): what the help says before the command's options, and after
    // them (nullptr: nothing).
    const char* help;
    const char* after;
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

const std::array<CommandShape, 6>& Commands() {
    static const std::array<CommandShape, 6> commands{{
        {"encrypt", 2, 2,
         N_("Usage: tarvelin-cli encrypt SOURCE DESTINATION [--key-length L] [--key-out FILE]\n"
            "Scrambles the file SOURCE into the file DESTINATION of the same length under a new key of L\n"
            "characters \"0\" and \"1\" (6 by default, 2 to 65535) and prints the key, and nothing else, on\n"
            "standard output:\n"
            "  key=$(tarvelin-cli encrypt a a.bin)\n"
            "The key is stored nowhere: without it the file cannot be restored. The length is read as the\n"
            "screen reads it (\"$A\" is 10). The key is printed only once the result is on the disk. A\n"
            "SOURCE of \"-\" is standard input, a DESTINATION of \"-\" standard output (the key then goes\n"
            "only into the file of --key-out).\n"),
         N_("When standard output or FILE does not take the key (closed, its reader gone, a full disk),\n"
            "the key goes to standard error after a line saying so, and the exit status is 1.\n")},
        {"decrypt", 2, 2,
         N_("Usage: tarvelin-cli decrypt SOURCE DESTINATION (--key KEY | --key-file FILE)\n"
            "Restores the file SOURCE into the file DESTINATION with the key that encrypt printed.\n"
            "A SOURCE of \"-\" is standard input (the key then comes from elsewhere), a DESTINATION of "
            "\"-\"\n"
            "standard output.\n"),
         N_("A key is made of the characters \"0\" and \"1\" only, at least two and at most 65535. A key\n"
            "with a blank, another character or a BOM mark in front is refused (status 2): the program\n"
            "prints no such key. A wrong key is not detected: the result has the same length and the\n"
            "wrong bytes.\n")},
        {"pack", 2, kAny,
         N_("Usage: tarvelin-cli pack ARCHIVE FILE... [--key-length L] [--key-out FILE]\n"
            "Writes the files in order into one archive under one new key (the length L is brought into\n"
            "3..200, and standard error says so; 6 by default) and prints the key on standard output.\n"
            "Whatever ends the work on a file (an error, a signal, a lack of memory), the archive keeps\n"
            "the files before it whole, and their key is printed all the same.\n"),
         N_("When standard output or FILE does not take the key, the key goes to standard error after a\n"
            "line saying so, and the exit status is 1.\n")},
        {"unpack", 2, kAny,
         N_("Usage: tarvelin-cli unpack ARCHIVE FILE... (--key KEY | --key-file FILE)\n"
            "       tarvelin-cli unpack ARCHIVE --into FOLDER (--key KEY | --key-file FILE)\n"
            "Extracts the files of the archive in order, one into each FILE named. With fewer names than\n"
            "files in the archive, the first ones are extracted and the command says how many remain;\n"
            "with more, it is an error after the archive's last file.\n"),
         N_("A key is made of the characters \"0\" and \"1\" only, as pack printed it.\n")},
        {"list", 1, 1,
         N_("Usage: tarvelin-cli list ARCHIVE\n"
            "Prints the files of the archive that its end markers show: the number and the size in\n"
            "bytes, separated by a tab.\n"),
         nullptr},
        {"passwd", 0, 0,
         N_("Usage: tarvelin-cli passwd\n"
            "Changes the password in the password file (where it is looked for: below): the old\n"
            "password first, then the new one (asked twice on a terminal). With --password-file, its\n"
            "first line is the old password, the second the new one.\n"),
         nullptr},
    }};
    return commands;
}

constexpr const char* kProgramHelp =
    N_("Usage: tarvelin-cli COMMAND OPTIONS...\n"
       "Tarvelin's files from the command line: the same scrambled files and archives that the\n"
       "program's windows make.\n"
       "\n"
       "Commands:\n"
       "  encrypt SOURCE DESTINATION [--key-length L]          scramble a file, print its key\n"
       "          [--key-out FILE]\n"
       "  decrypt SOURCE DESTINATION (--key K | --key-file F)  restore a file\n"
       "  pack ARCHIVE FILE... [--key-length L]                write files into an archive, print its key\n"
       "       [--key-out FILE]\n"
       "  unpack ARCHIVE (FILE... | --into FOLDER)             extract the files of an archive in order\n"
       "         (--key K | --key-file F)\n"
       "  list ARCHIVE                                         show the files of an archive and their sizes\n"
       "  passwd                                               change the password\n"
       "tarvelin-cli COMMAND --help tells about the command.\n");

const CommandShape* FindCommand(std::string_view name) {
    const auto& commands = Commands();
    const auto found =
        std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

// Whether the option is one of `command`'s own (not one of every command).
bool IsOwnOption(const Option& option, std::string_view command) {
    for (std::string_view rest = option.commands; !rest.empty();) {
        const std::size_t blank = rest.find(' ');
        if (rest.substr(0, blank) == command) return true;
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return false;
}

bool Takes(const CommandShape& shape, const Option& option) {
    return std::string_view(option.commands) == "*" || IsOwnOption(option, shape.name);
}

// A usage error, pointing to the help of `command` (empty: the program's).
[[noreturn]] void Usage(const std::string& message, const std::string& command = {}) {
    throw CommandError(kRefused, command.empty() ? Printf(_("%s (tarvelin-cli --help)"), message.c_str())
                                                 : Printf(_("%s (tarvelin-cli %s --help)"), message.c_str(),
                                                          command.c_str()));
}

// A word that reads as an option where a value is wanted: "--name", "--", "-x" (options are ASCII
// letters). A lone "-" (standard input) and a negative number are values.
bool LooksLikeOption(std::string_view word) {
    return word.size() >= 2 && word[0] == '-' && (word[1] == '-' || g_ascii_isalpha(word[1]));
}

// The columns a text of UTF-8 takes on a terminal: one a character.
std::size_t Columns(const std::string& text) { return g_utf8_strlen(text.c_str(), -1); }

// What one pass of GLib's parser made of the command line.
struct Parsed {
    Arguments arguments;
    std::vector<std::string> operands;  // in order, the command's name first when there is one
    std::vector<std::string> unknown;   // words that no option of the pass names, as GLib left them
    // GLib's refusal (a value missing at the end), or nothing.
    std::optional<std::string> missing_value_of;
};

// Parses a copy of argv with `options`, leaving unknown options to be named by the caller.
Parsed ParseWith(const std::vector<const Option*>& options, int argc, char** argv) {
    std::vector<gchar*> values(options.size(), nullptr);
    std::vector<gboolean> flags(options.size(), FALSE);
    gchar** remaining = nullptr;
    std::vector<GOptionEntry> entries;
    for (std::size_t i = 0; i < options.size(); ++i) {
        const Option& option = *options[i];
        entries.push_back({option.long_name, option.short_name, 0,
                           option.text ? G_OPTION_ARG_FILENAME : G_OPTION_ARG_NONE,
                           option.text ? static_cast<gpointer>(&values[i]) : static_cast<gpointer>(&flags[i]),
                           nullptr, nullptr});
    }
    entries.push_back({G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &remaining, nullptr, nullptr});
    entries.push_back({});

    std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new(nullptr),
                                                                              &g_option_context_free);
    // The help is the program's own (HelpText), in its own words.
    g_option_context_set_help_enabled(context.get(), FALSE);
    g_option_context_set_ignore_unknown_options(context.get(), TRUE);
    g_option_context_add_main_entries(context.get(), entries.data(), nullptr);
    gchar** words = g_new0(gchar*, argc + 1);
    for (int i = 0; i < argc; ++i) words[i] = g_strdup(argv[i]);
    GError* error = nullptr;
    const bool parsed = g_option_context_parse_strv(context.get(), &words, &error);

    Parsed result;
    if (!parsed) {
        // The one refusal GLib makes here: an option that takes a value ends the line. It is the last
        // word that looks like an option.
        g_error_free(error);
        for (int i = argc - 1; i > 0 && !result.missing_value_of; --i)
            if (LooksLikeOption(argv[i])) result.missing_value_of = argv[i];
        if (!result.missing_value_of) result.missing_value_of = argv[argc - 1];
        // Of a group of short options ("-qp"), the letter that wanted the value.
        std::string& word = *result.missing_value_of;
        if (word.size() > 2 && word[0] == '-' && word[1] != '-') {
            for (std::size_t i = word.size() - 1; i > 0; --i) {
                const Option* option = FindShort(word[i]);
                if (option && option->text) {
                    word = std::string("-") + word[i];
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i]->text && values[i]) result.arguments.*(options[i]->text) = std::string(values[i]);
        if (options[i]->flag && flags[i]) result.arguments.*(options[i]->flag) = true;
        g_free(values[i]);
    }
    for (gchar** word = remaining; word && *word; ++word) result.operands.emplace_back(*word);
    g_strfreev(remaining);
    // What GLib leaves in place, after the program's name: the options it did not know.
    for (gchar** word = words && *words ? words + 1 : words; word && *word; ++word)
        result.unknown.emplace_back(*word);
    g_strfreev(words);
    return result;
}

// Why `word`, which GLib did not take, is wrong: an option of another command, a flag given a value, or
// no option at all. GLib leaves of a group of short options ("-qx") the letters it did not know ("-x").
[[noreturn]] void RefuseWord(const std::string& word, const std::string& command) {
    std::string named = word;
    const Option* option = nullptr;
    if (word.starts_with("--")) {
        const std::size_t equals = word.find('=');
        named = word.substr(0, equals);
        option = FindLong(std::string_view(named).substr(2));
        if (option && option->flag && equals != std::string::npos)
            Usage(Printf(_("option %s takes no value"), named.c_str()));
    } else if (word.size() >= 2) {
        option = FindShort(word[1]);
        if (option) named = word.substr(0, 2);
    }
    if (option && !command.empty())
        Usage(Printf(_("%s does not take the option %s"), command.c_str(), named.c_str()), command);
    Usage(Printf(_("unknown option \"%s\""), word.c_str()), command);
}

std::vector<const Option*> OptionsOf(const CommandShape* shape) {
    std::vector<const Option*> options;
    for (const Option& option : kOptions)
        if (!shape || Takes(*shape, option)) options.push_back(&option);
    return options;
}

// The operands after "--": the words after the first "--" (one given as a value is refused anyway).
std::size_t WordsAfterEnd(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) return static_cast<std::size_t>(argc - 1 - i);
    return 0;
}

// Refuses a value that was given as a separate word and looks like an option: "--key-length
// --password-file pw" is a forgotten length, not a length of "--password-file". "--name=VALUE" takes any.
// Of several such values the one refused is that of the first option in this order (any option not
// named here comes after them), not the help's: the message names the same option however the help is
// laid out.
constexpr std::array<std::string_view, 5> kValueCheckOrder{"key", "key-file", "key-length", "key-out",
                                                           "into"};

void RefuseOptionLikeValues(const Arguments& arguments, int argc, char** argv) {
    const auto rank = [](const Option& option) {
        return std::find(kValueCheckOrder.begin(), kValueCheckOrder.end(), option.long_name) -
               kValueCheckOrder.begin();
    };
    std::vector<const Option*> ordered;
    for (const Option& option : kOptions) ordered.push_back(&option);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const Option* a, const Option* b) { return rank(*a) < rank(*b); });
    for (const Option* checked : ordered) {
        const Option& option = *checked;
        if (!option.text || !(arguments.*(option.text))) continue;
        const std::string& value = *(arguments.*(option.text));
        if (!LooksLikeOption(value)) continue;
        const std::string attached = "--" + std::string(option.long_name) + "=" + value;
        if (std::find(argv + 1, argv + argc, attached) != argv + argc) continue;
        Usage(Printf(_("option --%s has no value: it is followed by \"%s\", which looks like an option; if "
                       "that is the value, write %s"),
                     option.long_name, value.c_str(), attached.c_str()));
    }
}

// GLib takes "--quiet=no" for --quiet; a flag takes no value, and one given is a mistake to point out.
void RefuseFlagValues(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string_view word = argv[i];
        const std::size_t equals = word.find('=');
        if (!word.starts_with("--") || equals == std::string_view::npos) continue;
        const Option* option = FindLong(word.substr(2, equals - 2));
        if (option && option->flag)
            Usage(Printf(_("option %s takes no value"), std::string(word.substr(0, equals)).c_str()));
    }
}

void CheckOperands(const Arguments& arguments, const CommandShape& shape) {
    const std::string& command = arguments.command;
    const std::size_t count = arguments.operands.size();
    const char* name = command.c_str();
    if (arguments.into) {
        if (count == 0)
            Usage(_("unpack with --into needs the name of an archive, and none is given"), command);
        if (count > 1)
            Usage(Printf(
                      _("unpack with --into needs only the name of the archive, but \"%s\" is given too: the "
                        "archive's files get their names in the folder %s"),
                      arguments.operands[1].c_str(), arguments.into->c_str()),
                  command);
        return;
    }
    if (count < shape.fewest_operands) {
        if (command == "unpack")
            Usage(Printf(ngettext("unpack is given %zu file name, but needs the name of an archive and names "
                                  "for its files, or --into FOLDER",
                                  "unpack is given %zu file names, but needs the name of an archive and "
                                  "names for its files, or --into FOLDER",
                                  count),
                         count),
                  command);
        if (shape.most_operands == kAny)
            Usage(Printf(ngettext("%s is given %zu file name, but needs at least %zu",
                                  "%s is given %zu file names, but needs at least %zu", count),
                         name, count, shape.fewest_operands),
                  command);
        Usage(Printf(ngettext("%s is given %zu file name, but needs %zu",
                              "%s is given %zu file names, but needs %zu", count),
                     name, count, shape.fewest_operands),
              command);
    }
    if (shape.most_operands == 0 && count > 0)
        Usage(Printf(_("%s takes no file names, but \"%s\" is given"), name, arguments.operands[0].c_str()),
              command);
    if (count > shape.most_operands)
        Usage(
            Printf(ngettext("%s is given %zu file name, but needs %zu; the name too many is \"%s\"",
                            "%s is given %zu file names, but needs %zu; the name too many is \"%s\"", count),
                   name, count, shape.most_operands, arguments.operands[shape.most_operands].c_str()),
            command);
}

// The help's lines of `options`: "  -k, --key KEY" and its help in a column two blanks after the widest
// of them, each further line of the help in the same column.
std::string OptionLines(const std::vector<const Option*>& options) {
    std::vector<std::string> labels;
    std::size_t width = 0;
    for (const Option* option : options) {
        std::string label = Printf("-%c, --%s", option->short_name, option->long_name);
        if (option->value) label += std::string(" ") + _(option->value);
        width = std::max(width, Columns(label));
        labels.push_back(std::move(label));
    }
    std::string text;
    for (std::size_t i = 0; i < options.size(); ++i) {
        text += "  " + labels[i] + std::string(width + 2 - Columns(labels[i]), ' ');
        std::string_view help = _(options[i]->help);
        for (std::size_t end; (end = help.find('\n')) != std::string_view::npos; help.remove_prefix(end + 1))
            text += std::string(help.substr(0, end)) + "\n" + std::string(width + 4, ' ');
        text += std::string(help) + "\n";
    }
    return text;
}

}  // namespace

Arguments ParseArguments(int argc, char** argv) {
    // First with every option, to find the command wherever the options stand; then with the command's
    // own, so that an option it does not take is left over, named as it was written.
    Parsed all = ParseWith(OptionsOf(nullptr), argc, argv);
    Arguments arguments = all.arguments;
    const std::size_t after_end = WordsAfterEnd(argc, argv);
    const bool has_command = !all.missing_value_of && all.operands.size() > after_end;
    if (has_command) arguments.command = all.operands.front();
    if (arguments.version) return arguments;
    if (arguments.help) {
        if (has_command && !FindCommand(arguments.command))
            Usage(Printf(_("unknown command \"%s\""), arguments.command.c_str()));
        return arguments;
    }
    if (all.missing_value_of) Usage(Printf(_("option %s needs a value"), all.missing_value_of->c_str()));
    RefuseOptionLikeValues(arguments, argc, argv);
    RefuseFlagValues(argc, argv);
    if (!all.unknown.empty()) RefuseWord(all.unknown.front(), "");
    if (!has_command) Usage(_("no command given"));
    const CommandShape* shape = FindCommand(arguments.command);
    if (!shape) Usage(Printf(_("unknown command \"%s\""), arguments.command.c_str()));

    Parsed own = ParseWith(OptionsOf(shape), argc, argv);
    if (!own.unknown.empty()) RefuseWord(own.unknown.front(), arguments.command);
    arguments.operands.assign(all.operands.begin() + 1, all.operands.end());
    CheckOperands(arguments, *shape);
    const bool takes_key = Takes(*shape, *FindLong("key"));
    if (takes_key && arguments.key.has_value() == arguments.key_file.has_value())
        Usage(
            Printf(_("%s needs exactly one of the options --key and --key-file"), arguments.command.c_str()),
            arguments.command);
    if (arguments.key_out == "-")
        Usage(_("--key-out names a new file; without the option the key goes to standard output anyway"),
              arguments.command);
    if (arguments.password_record == "-")
        Usage(_("--password-record names the password file, which standard input cannot be"),
              arguments.command);
    return arguments;
}

std::string HelpText(const std::string& command) {
    const CommandShape* shape = FindCommand(command);
    std::vector<const Option*> own;
    std::vector<const Option*> common;
    for (const Option& option : kOptions) {
        const std::string_view commands = option.commands;
        if (commands == "*" || commands.empty())
            common.push_back(&option);
        else if (shape && IsOwnOption(option, shape->name))
            own.push_back(&option);
    }
    std::string text = _(shape ? shape->help : kProgramHelp);
    text += OptionLines(own);
    if (shape && shape->after) text += _(shape->after);
    text += Printf(
        _("\n"
          "Options stand anywhere after the program's name: \"--key-out FILE\", \"--key-out=FILE\" or\n"
          "\"-o FILE\"; after \"--\" every word is a file name. A value that looks like an option (that\n"
          "begins with \"--\", or with \"-\" and a Latin letter) is given only after \"=\": --key-file=-k.\n"
          "\n"
          "Every command first checks the password against the password file, before it touches any\n"
          "file. The password file is md5 of the current folder when there is one there, else the one\n"
          "the installed program keeps: $XDG_CONFIG_HOME/tarvelin/md5, without XDG_CONFIG_HOME\n"
          "~/.config/tarvelin/md5 (here that is %s).\n"
          "The password is asked on the terminal without echo, or taken from the first line of the\n"
          "file of --password-file (\"-\" is standard input; a line longer than 4096 bytes is refused).\n"),
        UserPasswordRecord().c_str());
    text += OptionLines(common);
    text +=
        _("\n"
          "Exit status: 0 success; 1 the work failed, or the key did not reach its place; 2 an error in\n"
          "the command line or a refused check (one file under two names, not a regular file, the file\n"
          "of standard output as the result, the key length or the key, a file that is in the folder\n"
          "of --into already); 3 a wrong password;\n"
          "130, 143 and 129 stopped by the signal SIGINT (Ctrl-C), SIGTERM or SIGHUP (the terminal\n"
          "closed), while waiting for a password or a key too: the result keeps an exact start.\n");
    return text;
}

}  // namespace tarvelin::cli
