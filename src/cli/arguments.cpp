#include "cli/arguments.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cli/outcome.h"

namespace tarvelin::cli {
namespace {

struct CommandShape {
    std::string_view name;
    std::size_t fewest_operands;
    std::size_t most_operands;
    std::vector<std::string_view> options;  // besides those every command takes
    std::string_view help;
};

constexpr std::size_t kAny = static_cast<std::size_t>(-1);

const std::array<CommandShape, 6>& Commands() {
    static const std::array<CommandShape, 6> commands{{
        {"encrypt",
         2,
         2,
         {"--key-length", "--key-out"},
         "Использование: tarvelin-cli encrypt ИСХОДНЫЙ РЕЗУЛЬТАТ [--key-length L] [--key-out ФАЙЛ]\n"
         "Шифрует файл ИСХОДНЫЙ в файл РЕЗУЛЬТАТ той же длины под новым ключом из L знаков «0» и «1»\n"
         "(по умолчанию 6, от 2 до 65535) и выводит ключ, и только его, на стандартный вывод:\n"
         "  key=$(tarvelin-cli encrypt a a.bin)\n"
         "Ключ нигде не сохраняется: без него файл не вернуть. Длина читается как в окне (\"$A\" — 10).\n"
         "Ключ выводится, только когда результат записан на диск. ИСХОДНЫЙ «-» — стандартный ввод,\n"
         "РЕЗУЛЬТАТ «-» — стандартный вывод (ключ тогда только в файл --key-out).\n"
         "  --key-out ФАЙЛ    ключ не на стандартный вывод, а в новый ФАЙЛ (его не должно быть; права\n"
         "                    0600), записанный на диск вместе с каталогом\n"
         "Если стандартный вывод или ФАЙЛ не принял ключ (закрыт, читатель ушёл, диск полон), ключ\n"
         "выводится в стандартный поток ошибок после строки об этом, и код выхода 1.\n"},
        {"decrypt",
         2,
         2,
         {"--key", "--key-file"},
         "Использование: tarvelin-cli decrypt ИСХОДНЫЙ РЕЗУЛЬТАТ (--key КЛЮЧ | --key-file ФАЙЛ)\n"
         "Расшифровывает файл ИСХОДНЫЙ в файл РЕЗУЛЬТАТ ключом, который вывела команда encrypt.\n"
         "ИСХОДНЫЙ «-» — стандартный ввод (ключ тогда не с него), РЕЗУЛЬТАТ «-» — стандартный вывод.\n"
         "  --key КЛЮЧ        ключ в командной строке; его видят другие пользователи в списке процессов\n"
         "  --key-file ФАЙЛ   ключ из файла («-» — со стандартного ввода); последний конец строки\n"
         "                    в ключ не входит; не тот же файл, что --password-file\n"
         "Ключ — только знаки «0» и «1», не меньше двух и не больше 65535. Ключ с пробелом, другим\n"
         "знаком или меткой BOM в начале отвергается (код 2): такого ключа программа не выводит.\n"
         "Неверный ключ не распознаётся: получится файл той же длины с неверным содержимым.\n"},
        {"pack",
         2,
         kAny,
         {"--key-length", "--key-out"},
         "Использование: tarvelin-cli pack АРХИВ ФАЙЛ... [--key-length L] [--key-out ФАЙЛ]\n"
         "Записывает файлы по порядку в один архив под одним новым ключом (длина L приводится к 3..200,\n"
         "по умолчанию 6) и выводит ключ на стандартный вывод. Что бы ни прервало работу на файле\n"
         "(ошибка, сигнал, нехватка памяти), архив хранит предыдущие файлы целыми, и ключ к ним всё\n"
         "равно выводится.\n"
         "  --key-out ФАЙЛ    ключ не на стандартный вывод, а в новый ФАЙЛ (его не должно быть; права\n"
         "                    0600), записанный на диск вместе с каталогом\n"
         "Если стандартный вывод или ФАЙЛ не принял ключ, ключ выводится в стандартный поток ошибок\n"
         "после строки об этом, и код выхода 1.\n"},
        {"unpack",
         2,
         kAny,
         {"--key", "--key-file"},
         "Использование: tarvelin-cli unpack АРХИВ ФАЙЛ... (--key КЛЮЧ | --key-file ФАЙЛ)\n"
         "Извлекает файлы архива по порядку, по одному в каждый названный ФАЙЛ. Если имён меньше,\n"
         "чем файлов в архиве, извлекаются первые и сообщается, сколько осталось; если больше — после\n"
         "последнего файла архива это ошибка.\n"
         "  --key КЛЮЧ        ключ в командной строке; его видят другие пользователи в списке процессов\n"
         "  --key-file ФАЙЛ   ключ из файла («-» — со стандартного ввода); последний конец строки\n"
         "                    в ключ не входит; не тот же файл, что --password-file\n"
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
         "Меняет пароль в файле md5 текущего каталога: сначала старый пароль, затем новый (на терминале\n"
         "новый спрашивается дважды). С --password-file первая строка — старый пароль, вторая — новый.\n"},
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
    "  unpack АРХИВ ФАЙЛ... (--key К | --key-file Ф)        извлечь файлы архива по порядку\n"
    "  list АРХИВ                                           показать файлы архива и их размеры\n"
    "  passwd                                               сменить пароль\n"
    "tarvelin-cli КОМАНДА --help рассказывает о команде.\n";

constexpr std::string_view kCommonHelp =
    "\n"
    "Каждая команда сначала проверяет пароль по файлу md5 текущего каталога, прежде чем тронуть\n"
    "какой-либо файл: он спрашивается на терминале без отображения или берётся из первой строки\n"
    "файла --password-file («-» — стандартный ввод; строка длиннее 4096 байт отвергается).\n"
    "  --password-file ФАЙЛ  пароль для сценариев\n"
    "  --quiet               без строки хода работы (она выводится в стандартный поток ошибок,\n"
    "                        если это терминал и работа идёт дольше секунды)\n"
    "  --help                эта справка\n"
    "  --version             версия программы\n"
    "\n"
    "Код выхода: 0 — успешно; 1 — работа не удалась или ключ не дошёл до своего места; 2 — ошибка\n"
    "в командной строке или отказ проверки (один файл под двумя именами, не обычный файл, файл\n"
    "стандартного вывода как результат, непригодное имя, длина ключа или ключ); 3 — неверный пароль;\n"
    "130, 143 и 129 — остановлено сигналом SIGINT (Ctrl-C), SIGTERM или SIGHUP (закрыт терминал),\n"
    "в том числе во время ожидания пароля или ключа: результат хранит точное начало.\n";

const CommandShape* FindCommand(std::string_view name) {
    const auto& commands = Commands();
    const auto found =
        std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.name == name; });
    return found == commands.end() ? nullptr : &*found;
}

[[noreturn]] void Usage(const std::string& message) {
    throw CommandError(kRefused, message + " (tarvelin-cli --help)");
}

std::optional<std::string>* ValueOption(Arguments& arguments, std::string_view name) {
    if (name == "--key") return &arguments.key;
    if (name == "--key-file") return &arguments.key_file;
    if (name == "--key-length") return &arguments.key_length;
    if (name == "--key-out") return &arguments.key_out;
    if (name == "--password-file") return &arguments.password_file;
    return nullptr;
}

}  // namespace

Arguments ParseArguments(int argc, char** argv) {
    Arguments arguments;
    std::vector<std::string> given_options;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (options_ended || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            if (arguments.command.empty() && !options_ended) {
                if (!FindCommand(word)) Usage("неизвестная команда «" + word + "»");
                arguments.command = word;
            } else {
                arguments.operands.push_back(word);
            }
            continue;
        }
        if (word == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string name = word.substr(0, equals);
        if (name == "--quiet" || name == "--help" || name == "--version") {
            if (equals != std::string::npos) Usage("у параметра " + name + " нет значения");
            (name == "--quiet"  ? arguments.quiet
             : name == "--help" ? arguments.help
                                : arguments.version) = true;
            continue;
        }
        std::optional<std::string>* value = ValueOption(arguments, name);
        if (!value) Usage("неизвестный параметр «" + name + "»");
        if (value->has_value()) Usage("параметр " + name + " указан дважды");
        if (equals != std::string::npos) {
            *value = word.substr(equals + 1);
        } else {
            if (i + 1 >= argc) Usage("у параметра " + name + " нет значения");
            *value = argv[++i];
        }
        given_options.push_back(name);
    }
    if (arguments.help || arguments.version) return arguments;
    if (arguments.command.empty()) Usage("не указана команда");

    const CommandShape& shape = *FindCommand(arguments.command);
    for (const std::string& name : given_options) {
        const bool taken = name == "--password-file" ||
                           std::find(shape.options.begin(), shape.options.end(), name) != shape.options.end();
        if (!taken) Usage("команда " + arguments.command + " не принимает параметр " + name);
    }
    const std::size_t count = arguments.operands.size();
    if (count < shape.fewest_operands || count > shape.most_operands)
        Usage("команде " + arguments.command + " дано имён файлов: " + std::to_string(count));
    const bool takes_key =
        std::find(shape.options.begin(), shape.options.end(), "--key") != shape.options.end();
    if (takes_key && arguments.key.has_value() == arguments.key_file.has_value())
        Usage("команде " + arguments.command + " нужен ровно один из параметров --key и --key-file");
    if (arguments.key_out == "-")
        Usage("--key-out называет новый файл; без параметра ключ и так идёт на стандартный вывод");
    return arguments;
}

std::string HelpText(const std::string& command) {
    const CommandShape* shape = FindCommand(command);
    return std::string(shape ? shape->help : kProgramHelp) + std::string(kCommonHelp);
}

}  // namespace tarvelin::cli
