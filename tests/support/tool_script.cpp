// SPDX-License-Identifier: MIT
#include "support/tool_script.h"

#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace ferrowick::test {

namespace {

// One argument for sh in single quotes; a quote inside ends, escapes and reopens them.
QByteArray _q(const QByteArray& text)
{
    QByteArray quoted = text;
    quoted.replace('\'', "'\\''");
    return '\'' + quoted + '\'';
}

// printf's format with every byte but plain ASCII letters and digits written as an octal escape,
// so any byte (a cut UTF-8 sequence, a lone CR) comes out as it is.
QByteArray _printf_bytes(const QByteArray& bytes)
{
    QByteArray format;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' ')
            format += c;
        else
            format += '\\' + QByteArray::number(u, 8).rightJustified(3, '0');
    }
    return "printf '" + format + "'";
}

// Sets $_content to the file's content without surrounding white space (empty when unreadable).
QByteArray _trimmed_content(const QByteArray& file)
{
    return "_content=$(cat " + _q(file)
        + " 2>/dev/null); _content=${_content#\"${_content%%[![:space:]]*}\"}; "
          "_content=${_content%\"${_content##*[![:space:]]}\"}; ";
}

void _shell(const ToolScript& script, QByteArray& text)
{
    for (const ToolScript::Step& s : script.steps()) {
        if (s.op == "out")
            text += _printf_bytes(s.a) + '\n';
        else if (s.op == "err")
            text += _printf_bytes(s.a + '\n') + " >&2\n";
        else if (s.op == "say_env")
            text += "printf '%s\\n' " + _q(s.a) + "\"$" + s.b + "\"" + _q(s.c) + '\n';
        else if (s.op == "say_grep")
            text += "printf '%s\\n' " + _q(s.a) + "\"$(grep -F -- " + _q(s.c) + ' ' + _q(s.b) + ")\"\n";
        else if (s.op == "say_folder")
            text += "printf '%s\\n' " + _q(s.a) + "\"$(basename \"$PWD\")\"\n";
        else if (s.op == "cat")
            text += "cat " + _q(s.a) + '\n';
        else if (s.op == "pause")
            text += "sleep " + QByteArray::number(static_cast<double>(s.n) / 1000.0, 'f', 3) + '\n';
        else if (s.op == "make_file")
            text += "mkdir -p \"$(dirname " + _q(s.a) + ")\"\nhead -c " + QByteArray::number(s.n) + " /dev/zero > "
                + _q(s.a) + '\n';
        else if (s.op == "copy")
            text += "mkdir -p \"$(dirname " + _q(s.b) + ")\"\ncp " + _q(s.a) + ' ' + _q(s.b) + '\n';
        else if (s.op == "wait_for")
            text += "while [ ! -e " + _q(s.a) + " ]; do sleep 0.05; done\n";
        else if (s.op == "spawn_sleeper")
            text += "sleep " + QByteArray::number(s.n) + " &\n"
                + (s.a.isEmpty() ? QByteArray() : "echo $! > " + _q(s.a) + '\n');
        else if (s.op == "wait_children")
            text += "wait\n";
        else if (s.op == "exit")
            text += "exit " + QByteArray::number(s.n) + '\n';
        else {
            QByteArray test;
            if (s.op == "when_arg")
                test = "[ \"$1\" = " + _q(s.a) + " ]";
            else if (s.op == "when_file")
                test = "[ -e " + _q(s.a) + " ]";
            else if (s.op == "unless_file")
                test = "[ ! -e " + _q(s.a) + " ]";
            else if (s.op == "when_content")
                test = _trimmed_content(s.a) + "[ \"$_content\" = " + _q(s.b) + " ]";
            else if (s.op == "when_folder_named_in")
                test = "[ -e " + _q(s.a) + " ] && " + _trimmed_content(s.a)
                    + "[ \"$(basename \"$PWD\")\" = \"$_content\" ]";
            text += "if " + test + "; then\n";
            QByteArray inner;
            _shell(*s.then, inner);
            text += inner.isEmpty() ? QByteArray(":\n") : inner;
            text += "fi\n";
        }
    }
}

// Text as a JSON string, other bytes (a cut UTF-8 sequence) as {"base64": ...}.
QJsonValue _json_bytes(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() == bytes)
        return text;
    return QJsonObject { { u"base64"_s, QString::fromLatin1(bytes.toBase64()) } };
}

QJsonArray _json_steps(const ToolScript& script)
{
    QJsonArray steps;
    for (const ToolScript::Step& s : script.steps()) {
        QJsonObject step { { u"op"_s, QString::fromUtf8(s.op) }, { u"n"_s, static_cast<double>(s.n) } };
        if (!s.a.isEmpty())
            step.insert(u"a"_s, _json_bytes(s.a));
        if (!s.b.isEmpty())
            step.insert(u"b"_s, _json_bytes(s.b));
        if (!s.c.isEmpty())
            step.insert(u"c"_s, _json_bytes(s.c));
        if (s.then)
            step.insert(u"then"_s, _json_steps(*s.then));
        steps.append(step);
    }
    return steps;
}

} // namespace

ToolScript& ToolScript::_add(Step step)
{
    m_steps.push_back(std::move(step));
    return *this;
}

ToolScript& ToolScript::out(const QByteArray& bytes) { return _add({ "out", bytes, {}, {}, 0, {} }); }
ToolScript& ToolScript::err(const QByteArray& line) { return _add({ "err", line, {}, {}, 0, {} }); }
ToolScript& ToolScript::say_env(const QByteArray& before, const QByteArray& name, const QByteArray& after)
{
    return _add({ "say_env", before, name, after, 0, {} });
}
ToolScript& ToolScript::say_grep(const QByteArray& before, const QString& file, const QByteArray& text)
{
    return _add({ "say_grep", before, file.toUtf8(), text, 0, {} });
}
ToolScript& ToolScript::say_folder(const QByteArray& before) { return _add({ "say_folder", before, {}, {}, 0, {} }); }
ToolScript& ToolScript::cat(const QString& file) { return _add({ "cat", file.toUtf8(), {}, {}, 0, {} }); }
ToolScript& ToolScript::pause(int ms) { return _add({ "pause", {}, {}, {}, ms, {} }); }
ToolScript& ToolScript::make_file(const QString& file, qint64 size)
{
    return _add({ "make_file", file.toUtf8(), {}, {}, size, {} });
}
ToolScript& ToolScript::copy(const QString& from, const QString& to)
{
    return _add({ "copy", from.toUtf8(), to.toUtf8(), {}, 0, {} });
}
ToolScript& ToolScript::wait_for(const QString& file) { return _add({ "wait_for", file.toUtf8(), {}, {}, 0, {} }); }
ToolScript& ToolScript::spawn_sleeper(int seconds, const QString& pid_file)
{
    return _add({ "spawn_sleeper", pid_file.toUtf8(), {}, {}, seconds, {} });
}
ToolScript& ToolScript::wait_children() { return _add({ "wait_children", {}, {}, {}, 0, {} }); }
ToolScript& ToolScript::exit(int code) { return _add({ "exit", {}, {}, {}, code, {} }); }

ToolScript& ToolScript::when_arg(const QByteArray& first_arg, const ToolScript& then)
{
    return _add({ "when_arg", first_arg, {}, {}, 0, std::make_shared<ToolScript>(then) });
}
ToolScript& ToolScript::when_file(const QString& file, const ToolScript& then)
{
    return _add({ "when_file", file.toUtf8(), {}, {}, 0, std::make_shared<ToolScript>(then) });
}
ToolScript& ToolScript::unless_file(const QString& file, const ToolScript& then)
{
    return _add({ "unless_file", file.toUtf8(), {}, {}, 0, std::make_shared<ToolScript>(then) });
}
ToolScript& ToolScript::when_content(const QString& file, const QByteArray& text, const ToolScript& then)
{
    return _add({ "when_content", file.toUtf8(), text, {}, 0, std::make_shared<ToolScript>(then) });
}
ToolScript& ToolScript::when_folder_named_in(const QString& file, const ToolScript& then)
{
    return _add({ "when_folder_named_in", file.toUtf8(), {}, {}, 0, std::make_shared<ToolScript>(then) });
}

QByteArray ToolScript::to_shell() const
{
    QByteArray text;
    _shell(*this, text);
    return text;
}

QByteArray ToolScript::to_steps() const
{
    return QJsonDocument(_json_steps(*this)).toJson(QJsonDocument::Indented);
}

QString tool_runner()
{
    QString path = QStringLiteral(FERROWICK_TEST_TOOL);
#ifdef Q_OS_WIN
    // Built on the Unix host of Wine, whose root is drive Z:.
    if (path.startsWith(u'/'))
        path.prepend(u"Z:"_s);
    return QDir::toNativeSeparators(path);
#else
    return path;
#endif
}

QString tool_path(const QString& path)
{
#ifdef Q_OS_WIN
    return path + u".bat"_s;
#else
    return path;
#endif
}

bool write_tool(const QString& path, const ToolScript& script)
{
#ifdef Q_OS_WIN
    // As gradlew.bat hands over to java: the runner gets the steps beside the batch file
    // ("%~dpn0" is its own path without ".bat") and every argument, and its exit code is the
    // batch file's. A "%" in the runner's path would start a variable in cmd.exe.
    QString runner = tool_runner();
    runner.replace(u"%"_s, u"%%"_s);
    return write_file(path + u".steps"_s, script.to_steps())
        && write_file(path + u".bat"_s,
            "@echo off\r\n\"" + runner.toLocal8Bit() + "\" \"%~dpn0.steps\" %*\r\nexit /b %ERRORLEVEL%\r\n");
#else
    if (!write_file(path, "#!/bin/sh\n" + script.to_shell()))
        return false;
    return QFile::setPermissions(path,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup);
#endif
}

} // namespace ferrowick::test
