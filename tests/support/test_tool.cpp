// SPDX-License-Identifier: MIT
// The step runner behind the batch form of a stand-in tool (support/tool_script.h):
//
//   ferrowick_test_tool STEPS_FILE [ARG...]     runs the steps with the tool's arguments
//   ferrowick_test_tool --sleep SECONDS         the sleeping child of spawn_sleeper
//
// Each step does what its shell form does, byte for byte on the output.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

struct Step {
    QByteArray op;
    QByteArray a;
    QByteArray b;
    QByteArray c;
    qint64 n = 0;
    std::vector<Step> then;
};

// Text as a JSON string, other bytes as {"base64": ...}.
QByteArray _bytes(const QJsonValue& value)
{
    if (value.isObject())
        return QByteArray::fromBase64(value.toObject().value(QStringLiteral("base64")).toString().toLatin1());
    return value.toString().toUtf8();
}

std::vector<Step> _steps(const QJsonArray& array)
{
    std::vector<Step> steps;
    for (const QJsonValue& value : array) {
        const QJsonObject object = value.toObject();
        Step step;
        step.op = object.value(QStringLiteral("op")).toString().toUtf8();
        step.a = _bytes(object.value(QStringLiteral("a")));
        step.b = _bytes(object.value(QStringLiteral("b")));
        step.c = _bytes(object.value(QStringLiteral("c")));
        step.n = static_cast<qint64>(object.value(QStringLiteral("n")).toDouble());
        step.then = _steps(object.value(QStringLiteral("then")).toArray());
        steps.push_back(std::move(step));
    }
    return steps;
}

void _write(std::FILE* stream, const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void _complain(const QByteArray& what, const QByteArray& file)
{
    _write(stderr, "ferrowick_test_tool: " + what + ": " + file + '\n');
}

QString _path(const QByteArray& file)
{
    return QString::fromUtf8(file);
}

// As "[ -e file ]": a file or a folder, through links.
bool _exists(const QByteArray& file)
{
    return QFileInfo::exists(_path(file));
}

std::optional<QByteArray> _read(const QByteArray& file)
{
    QFile in(_path(file));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    return in.readAll();
}

// The output of "$(...)": trailing line ends dropped.
QByteArray _substituted(QByteArray text)
{
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

QByteArray _folder_name()
{
    return QDir::current().dirName().toUtf8();
}

bool _make_parent(const QByteArray& file)
{
    return QDir().mkpath(QFileInfo(_path(file)).path());
}

bool _write_file(const QByteArray& file, const QByteArray& data)
{
    // A fresh file as the shell's redirection and cp make it, with the time of now.
    QFile::remove(_path(file));
    QFile out(_path(file));
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(data) == data.size() && out.flush();
}

class Sleepers {
public:
    // The child's process id, or 0 when it did not start.
    qint64 spawn(qint64 seconds)
    {
#ifdef Q_OS_WIN
        wchar_t self[MAX_PATH];
        const DWORD size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        if (size == 0 || size >= MAX_PATH)
            return 0;
        std::wstring command = L"\"" + std::wstring(self, size) + L"\" --sleep " + std::to_wstring(seconds);
        STARTUPINFOW startup {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info {};
        // No handles of ours: the sleeper holds none of the pipes that the build reads.
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return 0;
        ::CloseHandle(info.hThread);
        m_children.push_back(info.hProcess);
        return static_cast<qint64>(info.dwProcessId);
#else
        const QByteArray text = QByteArray::number(seconds);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("sleep", "sleep", text.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid < 0)
            return 0;
        m_children.push_back(pid);
        return pid;
#endif
    }

    void wait_all()
    {
#ifdef Q_OS_WIN
        for (const HANDLE child : m_children) {
            ::WaitForSingleObject(child, INFINITE);
            ::CloseHandle(child);
        }
#else
        for (const pid_t child : m_children) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        }
#endif
        m_children.clear();
    }

private:
#ifdef Q_OS_WIN
    std::vector<HANDLE> m_children;
#else
    std::vector<pid_t> m_children;
#endif
};

struct Run {
    QByteArray first_arg;
    Sleepers sleepers;
    int status = 0; // of the last step, as a shell script ends with its last command's
};

bool _holds(const Step& step, const Run& run)
{
    if (step.op == "when_arg")
        return run.first_arg == step.a;
    if (step.op == "when_file")
        return _exists(step.a);
    if (step.op == "unless_file")
        return !_exists(step.a);
    if (step.op == "when_content")
        return _read(step.a).value_or(QByteArray()).trimmed() == step.b;
    if (step.op == "when_folder_named_in") {
        const auto content = _read(step.a);
        return content && content->trimmed() == _folder_name();
    }
    _complain("unknown step", step.op);
    return false;
}

// The exit code once an exit step ran.
std::optional<int> _run(const std::vector<Step>& steps, Run& run)
{
    for (const Step& s : steps) {
        run.status = 0;
        if (s.op == "out") {
            _write(stdout, s.a);
        } else if (s.op == "err") {
            _write(stderr, s.a + '\n');
        } else if (s.op == "say_env") {
            _write(stdout, s.a + qgetenv(s.b.constData()) + s.c + '\n');
        } else if (s.op == "say_grep") {
            const auto content = _read(s.b);
            if (!content)
                _complain("cannot read", s.b);
            QByteArrayList hits;
            for (const QByteArray& line : _substituted(content.value_or(QByteArray())).split('\n')) {
                if (line.contains(s.c))
                    hits.append(line);
            }
            _write(stdout, s.a + _substituted(hits.join('\n')) + '\n');
        } else if (s.op == "say_folder") {
            _write(stdout, s.a + _folder_name() + '\n');
        } else if (s.op == "cat") {
            if (const auto content = _read(s.a)) {
                _write(stdout, *content);
            } else {
                _complain("cannot read", s.a);
                run.status = 1;
            }
        } else if (s.op == "pause") {
            QThread::msleep(static_cast<unsigned long>(s.n));
        } else if (s.op == "make_file") {
            if (!_make_parent(s.a) || !_write_file(s.a, QByteArray(s.n, '\0'))) {
                _complain("cannot write", s.a);
                run.status = 1;
            }
        } else if (s.op == "copy") {
            const auto content = _read(s.a);
            if (!content || !_make_parent(s.b) || !_write_file(s.b, *content)) {
                _complain("cannot copy", s.a + " to " + s.b);
                run.status = 1;
            }
        } else if (s.op == "wait_for") {
            while (!_exists(s.a))
                QThread::msleep(50);
        } else if (s.op == "spawn_sleeper") {
            const qint64 pid = run.sleepers.spawn(s.n);
            if (pid == 0) {
                _complain("cannot start a sleeper", {});
                run.status = 1;
            } else if (!s.a.isEmpty() && !_write_file(s.a, QByteArray::number(pid) + '\n')) {
                _complain("cannot write", s.a);
                run.status = 1;
            }
        } else if (s.op == "wait_children") {
            run.sleepers.wait_all();
        } else if (s.op == "exit") {
            return static_cast<int>(s.n);
        } else if (_holds(s, run)) {
            if (const auto code = _run(s.then, run))
                return code;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // The bytes go out as they are, without a CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("--sleep")) {
        QThread::sleep(args[2].toULong());
        return 0;
    }
    if (args.size() < 2) {
        _complain("usage", "ferrowick_test_tool STEPS_FILE [ARG...]");
        return 2;
    }
    const auto text = _read(args[1].toUtf8());
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.value_or(QByteArray()), &error);
    if (!text || error.error != QJsonParseError::NoError || !document.isArray()) {
        _complain("unreadable steps", args[1].toUtf8());
        return 2;
    }
    Run run;
    run.first_arg = args.value(2).toUtf8();
    if (const auto code = _run(_steps(document.array()), run))
        return *code;
    return run.status;
}
