#include "cli/arguments.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/outcome.h"
#include "cli/password_gate.h"

namespace tarvelin::cli {
namespace {

// Every option of the command line. A value is taken as the bytes given (G_OPTION_ARG_FILENAME): file
// names are bytes, and a key or a length that is not valid text must reach its own refusal.
struct Option {
    const char* long_name;
    char short_name;
    std::optional<std::string> Arguments::*value;  // nullptr: a flag
    bool Arguments::*flag;
};

constexpr std::array<Option, 10> kOptions{{
    {"key", 'k', &Arguments::key, nullptr},
    {"key-file", 'K', &Arguments::key_file, nullptr},
    {"key-length", 'l', &Arguments::key_length, nullptr},
    {"key-out", 'o', &Arguments::key_out, nullptr},
    {"into", 'd', &Arguments::into, nullptr},
    {"password-file", 'p', &Arguments::password_file, nullptr},
    {"password-record", 'r', &Arguments::password_record, nullptr},
    {"quiet", 'q', nullptr, &Arguments::quiet},
    {"help", 'h', nullptr, &Arguments::help},
    {"version", 'V', nullptr, &Arguments::version},
}};

// Taken by every command.
constexpr std::array<std::string_view, 5> kCommonOptions{"password-file", "password-record", "quiet", "help",
                                                         "version"};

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
    std::vector<std::string_view> options;  // besides kCommonOptions
    std::string_view help;
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

const std::array<CommandShape, 6>& Commands() {
    static const std::array<CommandShape, 6> commands{{
        {"encrypt",
         2,
         2,
         {"key-length", "key-out"},
         "Использование: tarvelin-cli encrypt ИСХОДНЫЙ РЕЗУЛЬТАТ [--key-length L] [--key-out ФАЙЛ]\n"
         "Шифрует файл ИСХОДНЫЙ в файл РЕЗУЛЬТАТ той же длины под новым ключом из L знаков «0» и «1»\n"
         "(по умолчанию 6, от 2 до 65535) и выводит ключ, и только его, на стандартный вывод:\n"
         "  key=$(tarvelin-cli encrypt a a.bin)\n"
         "Ключ нигде не сохраняется: без него файл не вернуть. Длина читается как в окне (\"$A\" — 10).\n"
         "Ключ выводится, только когда результат записан на диск. ИСХОДНЫЙ «-» — стандартный ввод,\n"
         "РЕЗУЛЬТАТ «-» — стандартный вывод (ключ тогда только в файл --key-out).\n"
         "  -l, --key-length L  длина ключа\n"
         "  -o, --key-out ФАЙЛ  ключ не на стандартный вывод, а в новый ФАЙЛ (его не должно быть; права\n"
         "                      0600), записанный на диск вместе с каталогом\n"
         "Если стандартный вывод или ФАЙЛ не принял ключ (закрыт, читатель ушёл, диск полон), ключ\n"
         "выводится в стандартный поток ошибок после строки об этом, и код выхода 1.\n"},
        {"decrypt",
         2,
         2,
         {"key", "key-file"},
         "Использование: tarvelin-cli decrypt ИСХОДНЫЙ РЕЗУЛЬТАТ (--key КЛЮЧ | --key-file ФАЙЛ)\n"
         "Расшифровывает файл ИСХОДНЫЙ в файл РЕЗУЛЬТАТ ключом, который вывела команда encrypt.\n"
         "ИСХОДНЫЙ «-» — стандартный ввод (ключ тогда не с него), РЕЗУЛЬТАТ «-» — стандартный вывод.\n"
         "  -k, --key КЛЮЧ       ключ в командной строке; его видят другие пользователи в списке процессов\n"
         "  -K, --key-file ФАЙЛ  ключ из файла («-» — со стандартного ввода, а на терминале он\n"
         "                       спрашивается без отображения); последний конец строки в ключ не\n"
         "                       входит; не тот же файл, что --password-file\n"
         "Ключ — только знаки «0» и «1», не меньше двух и не больше 65535. Ключ с пробелом, другим\n"
         "знаком или меткой BOM в начале отвергается (код 2): такого ключа программа не выводит.\n"
         "Неверный ключ не распознаётся: получится файл той же длины с неверным содержимым.\n"},
        {"pack",
         2,
         kAny,
         {"key-length", "key-out"},
         "Использование: tarvelin-cli pack АРХИВ ФАЙЛ... [--key-length L] [--key-out ФАЙЛ]\n"
         "Записывает файлы по порядку в один архив под одним новым ключом (длина L приводится к 3..200,\n"
         "и об этом говорится в стандартном потоке ошибок; по умолчанию 6) и выводит ключ на\n"
         "стандартный вывод. Что бы ни прервало работу на файле (ошибка, сигнал, нехватка памяти),\n"
         "архив хранит предыдущие файлы целыми, и ключ к ним всё равно выводится.\n"
         "  -l, --key-length L  длина ключа\n"
         "  -o, --key-out ФАЙЛ  ключ не на стандартный вывод, а в новый ФАЙЛ (его не должно быть; права\n"
         "                      0600), записанный на диск вместе с каталогом\n"
         "Если стандартный вывод или ФАЙЛ не принял ключ, ключ выводится в стандартный поток ошибок\n"
         "после строки об этом, и код выхода 1.\n"},
        {"unpack",
         2,
         kAny,
         {"key", "key-file", "into"},
         "Использование: tarvelin-cli unpack АРХИВ ФАЙЛ... (--key КЛЮЧ | --key-file ФАЙЛ)\n"
         "       tarvelin-cli unpack АРХИВ --into КАТАЛОГ (--key КЛЮЧ | --key-file ФАЙЛ)\n"
         "Извлекает файлы архива по порядку, по одному в каждый названный ФАЙЛ. Если имён меньше,\n"
         "чем файлов в архиве, извлекаются первые и сообщается, сколько осталось; если больше — после\n"
         "последнего файла архива это ошибка.\n"
         "  -d, --into КАТАЛОГ   все файлы архива по порядку в КАТАЛОГ/1, КАТАЛОГ/2, ... — без списка\n"
         "                       имён; каталог создаётся, если его нет (один уровень). Файл, который\n"
         "                       там уже есть, не заменяется: на нём работа кончается с кодом 2, а\n"
         "                       файлы, записанные до него, остаются\n"
         "  -k, --key КЛЮЧ       ключ в командной строке; его видят другие пользователи в списке процессов\n"
         "  -K, --key-file ФАЙЛ  ключ из файла («-» — со стандартного ввода, а на терминале он\n"
         "                       спрашивается без отображения); последний конец строки в ключ не\n"
         "                       входит; не тот же файл, что --password-file\n"
         "Ключ — только знаки «0» и «1», как его вывела команда pack.\n"},
        {"list",
         1,
         1,
         {},
         "Использование: tarvelin-cli list АРХИВ\n"
         "Выводит файлы архива, найденные по меткам конца: номер и размер в байтах через табуляцию.\n"},
        {"passwd",
         0,
         0,
         {},
         "Использование: tarvelin-cli passwd\n"
         "Меняет пароль в файле пароля (где он ищется — ниже): сначала старый пароль, затем новый (на\n"
         "терминале новый спрашивается дважды). С --password-file первая строка — старый пароль,\n"
         "вторая — новый.\n"},
    }};
    return commands;
}

constexpr std::string_view kProgramHelp =
    "Использование: tarvelin-cli КОМАНДА ПАРАМЕТРЫ...\n"
    "Файлы Tarvelin из командной строки: те же зашифрованные файлы и архивы, что делают окна программы.\n"
    "\n"
    "Команды:\n"
    "  encrypt ИСХОДНЫЙ РЕЗУЛЬТАТ [--key-length L]          зашифровать файл, вывести ключ\n"
    "          [--key-out ФАЙЛ]\n"
    "  decrypt ИСХОДНЫЙ РЕЗУЛЬТАТ (--key К | --key-file Ф)  расшифровать файл\n"
    "  pack АРХИВ ФАЙЛ... [--key-length L] [--key-out ФАЙЛ] записать файлы в архив, вывести ключ\n"
    "  unpack АРХИВ (ФАЙЛ... | --into КАТАЛОГ)              извлечь файлы архива по порядку\n"
    "         (--key К | --key-file Ф)\n"
    "  list АРХИВ                                           показать файлы архива и их размеры\n"
    "  passwd                                               сменить пароль\n"
    "tarvelin-cli КОМАНДА --help рассказывает о команде.\n";

const CommandShape* FindCommand(std::string_view name) {
    const auto& commands = Commands();
    const auto found =
        std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

bool Takes(const CommandShape& shape, std::string_view long_name) {
    return std::find(kCommonOptions.begin(), kCommonOptions.end(), long_name) != kCommonOptions.end() ||
           std::find(shape.options.begin(), shape.options.end(), long_name) != shape.options.end();
}

// A usage error, pointing to the help of `command` (empty: the program's).
[[noreturn]] void Usage(const std::string& message, const std::string& command = {}) {
    throw CommandError(kRefused, message + (command.empty() ? " (tarvelin-cli --help)"
                                                            : " (tarvelin-cli " + command + " --help)"));
}

// A word that reads as an option where a value is wanted: "--name", "--", "-x" (options are ASCII
// letters). A lone "-" (standard input) and a negative number are values.
bool LooksLikeOption(std::string_view word) {
    return word.size() >= 2 && word[0] == '-' && (word[1] == '-' || g_ascii_isalpha(word[1]));
}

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
        entries.push_back(
            {option.long_name, option.short_name, 0, option.value ? G_OPTION_ARG_FILENAME : G_OPTION_ARG_NONE,
             option.value ? static_cast<gpointer>(&values[i]) : static_cast<gpointer>(&flags[i]), nullptr,
             nullptr});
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
                if (option && option->value) {
                    word = std::string("-") + word[i];
                    break;
                }
            }
        }
    }
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i]->value && values[i]) result.arguments.*(options[i]->value) = std::string(values[i]);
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
            Usage("у параметра " + named + " нет значения");
    } else if (word.size() >= 2) {
        option = FindShort(word[1]);
        if (option) named = word.substr(0, 2);
    }
    if (option && !command.empty()) Usage("команда " + command + " не принимает параметр " + named, command);
    Usage("неизвестный параметр «" + word + "»", command);
}

std::vector<const Option*> OptionsOf(const CommandShape* shape) {
    std::vector<const Option*> options;
    for (const Option& option : kOptions)
        if (!shape || Takes(*shape, option.long_name)) options.push_back(&option);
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
void RefuseOptionLikeValues(const Arguments& arguments, int argc, char** argv) {
    for (const Option& option : kOptions) {
        if (!option.value || !(arguments.*(option.value))) continue;
        const std::string& value = *(arguments.*(option.value));
        if (!LooksLikeOption(value)) continue;
        const std::string attached = "--" + std::string(option.long_name) + "=" + value;
        if (std::find(argv + 1, argv + argc, attached) != argv + argc) continue;
        Usage("у параметра --" + std::string(option.long_name) + " нет значения: за ним стоит «" + value +
              "», а это похоже на параметр; если это и есть значение, напишите " + attached);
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
            Usage("у параметра " + std::string(word.substr(0, equals)) + " нет значения");
    }
}

void CheckOperands(const Arguments& arguments, const CommandShape& shape) {
    const std::string& command = arguments.command;
    const std::size_t count = arguments.operands.size();
    if (arguments.into) {
        if (count == 0) Usage("команде unpack с --into нужно имя архива, а оно не дано", command);
        if (count > 1)
            Usage("команде unpack с --into нужно только имя архива, а дано ещё «" + arguments.operands[1] +
                      "»: файлы архива получают имена в каталоге " + *arguments.into,
                  command);
        return;
    }
    if (count < shape.fewest_operands) {
        if (command == "unpack")
            Usage("команде unpack дано имён файлов: " + std::to_string(count) +
                      ", а нужно имя архива и имена для его файлов или --into КАТАЛОГ",
                  command);
        if (shape.most_operands == kAny)
            Usage("команде " + command + " дано имён файлов: " + std::to_string(count) +
                      ", а нужно не меньше " + std::to_string(shape.fewest_operands),
                  command);
        Usage("команде " + command + " дано имён файлов: " + std::to_string(count) + ", а нужно " +
                  std::to_string(shape.fewest_operands),
              command);
    }
    if (shape.most_operands == 0 && count > 0)
        Usage("команде " + command + " имена файлов не нужны, а дано «" + arguments.operands[0] + "»",
              command);
    if (count > shape.most_operands)
        Usage("команде " + command + " дано имён файлов: " + std::to_string(count) + ", а нужно " +
                  std::to_string(shape.most_operands) + "; лишнее имя «" +
                  arguments.operands[shape.most_operands] + "»",
              command);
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
            Usage("неизвестная команда «" + arguments.command + "»");
        return arguments;
    }
    if (all.missing_value_of) Usage("у параметра " + *all.missing_value_of + " нет значения");
    RefuseOptionLikeValues(arguments, argc, argv);
    RefuseFlagValues(argc, argv);
    if (!all.unknown.empty()) RefuseWord(all.unknown.front(), "");
    if (!has_command) Usage("не указана команда");
    const CommandShape* shape = FindCommand(arguments.command);
    if (!shape) Usage("неизвестная команда «" + arguments.command + "»");

    Parsed own = ParseWith(OptionsOf(shape), argc, argv);
    if (!own.unknown.empty()) RefuseWord(own.unknown.front(), arguments.command);
    arguments.operands.assign(all.operands.begin() + 1, all.operands.end());
    CheckOperands(arguments, *shape);
    const bool takes_key = Takes(*shape, "key");
    if (takes_key && arguments.key.has_value() == arguments.key_file.has_value())
        Usage("команде " + arguments.command + " нужен ровно один из параметров --key и --key-file",
              arguments.command);
    if (arguments.key_out == "-")
        Usage("--key-out называет новый файл; без параметра ключ и так идёт на стандартный вывод",
              arguments.command);
    if (arguments.password_record == "-")
        Usage("--password-record называет файл пароля; стандартным вводом он быть не может",
              arguments.command);
    return arguments;
}

std::string HelpText(const std::string& command) {
    const CommandShape* shape = FindCommand(command);
    const std::string common =
        "\n"
        "Параметры стоят где угодно после имени программы: «--key-out ФАЙЛ», «--key-out=ФАЙЛ» или\n"
        "«-o ФАЙЛ»; после «--» каждое слово — имя файла. Значение, похожее на параметр (с «--» или с\n"
        "«-» и латинской буквы в начале), пишется только через «=»: --key-file=-k.\n"
        "\n"
        "Каждая команда сначала проверяет пароль по файлу пароля, прежде чем тронуть какой-либо файл.\n"
        "Файл пароля — md5 текущего каталога, если он там есть, а иначе тот, что держит установленная\n"
        "программа: $XDG_CONFIG_HOME/tarvelin/md5, без XDG_CONFIG_HOME ~/.config/tarvelin/md5\n"
        "(здесь это " +
        UserPasswordRecord() +
        ").\n"
        "Пароль спрашивается на терминале без отображения или берётся из первой строки файла\n"
        "--password-file («-» — стандартный ввод; строка длиннее 4096 байт отвергается).\n"
        "  -p, --password-file ФАЙЛ    пароль для сценариев\n"
        "  -r, --password-record ФАЙЛ  другой файл пароля вместо найденного так\n"
        "  -q, --quiet                 без строки хода работы (она выводится в стандартный поток\n"
        "                              ошибок, если это терминал и работа идёт дольше секунды)\n"
        "  -h, --help                  эта справка\n"
        "  -V, --version               версия программы\n"
        "\n"
        "Код выхода: 0 — успешно; 1 — работа не удалась или ключ не дошёл до своего места; 2 — ошибка\n"
        "в командной строке или отказ проверки (один файл под двумя именами, не обычный файл, файл\n"
        "стандартного вывода как результат, длина ключа или ключ, файл, который уже есть в каталоге\n"
        "--into); 3 — неверный пароль;\n"
        "130, 143 и 129 — остановлено сигналом SIGINT (Ctrl-C), SIGTERM или SIGHUP (закрыт терминал),\n"
        "в том числе во время ожидания пароля или ключа: результат хранит точное начало.\n";
    return std::string(shape ? shape->help : kProgramHelp) + common;
}

}  // namespace tarvelin::cli
