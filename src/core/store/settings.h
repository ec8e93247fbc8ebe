// SPDX-License-Identifier: MIT
#pragma once

#include "core/base/jsonio.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>

namespace ferrowick::core {

inline constexpr int DEFAULT_REQUIRED_TARGET_SDK = 36;
inline constexpr char DEFAULT_TARGET_SDK_DEADLINE[] = "2026-08-31";

// The four Play tracks, in the order the choosers show them.
inline constexpr std::array<const char*, 4> TRACKS = { "internal", "alpha", "beta", "production" };

// The text shown for each track in the choosers and the upload confirmation (UTF-8).
inline constexpr std::array<std::pair<const char*, const char*>, 4> TRACK_LABELS = { {
    { "internal", "internal — Ichki sinov (eng tez, 100 tester)" },
    { "alpha", "alpha — Yopiq sinov (closed testing)" },
    { "beta", "beta — Ochiq sinov (open testing)" },
    { "production", "production — Ishlab chiqarish (hamma foydalanuvchi)" },
} };

// The label of a track; empty for a name outside TRACKS.
QString track_label(const QString& track);

// The user's settings. Member order is the order of settings.json.
struct Settings {
    QString workspace_dir = QStringLiteral("D:\\Workspace\\Developing\\Projects");
    int scan_depth = 4;
    int required_target_sdk = DEFAULT_REQUIRED_TARGET_SDK;
    QString target_sdk_deadline = QString::fromLatin1(DEFAULT_TARGET_SDK_DEADLINE);
    QString flutter_bin;
    QString java_home;
    QString default_track = QStringLiteral("internal");
    QString default_format = QStringLiteral("aab");
    QString developer_id;
    bool uz_into_ru_slot = true;
    QString primary_slot = QStringLiteral("ru-RU");
    bool send_uz_slot_too = true;
    bool managed_publishing_reminder = true;
    // Commits go with changesNotSentForReview=true: the changes wait in the Console to be sent
    // for review by hand.
    bool changes_not_sent_for_review = false;
    // The R8/ProGuard mapping and the native debug symbols go up with every bundle.
    bool upload_deobfuscation = true;
    // How long one Play request may wait out Play's transient errors, in seconds.
    int play_retry_seconds = 180;
    bool setup_done = false;
    QString theme = QStringLiteral("light");
    // app key -> object of per-app values, kept in file order and written back unchanged
    ordered_json app_overrides = ordered_json::object();
    QStringList exclude_dirs = { QStringLiteral("node_modules"), QStringLiteral("build"), QStringLiteral(".dart_tool"),
        QStringLiteral(".git"), QStringLiteral("worktrees"), QStringLiteral(".claude"), QStringLiteral("vendor"),
        QStringLiteral("Pods"), QStringLiteral(".gradle"), QStringLiteral("dist") };
    QStringList favorites;
    // The log's height in the window, in pixels, as the user last dragged it; 0 for the window's
    // own first height.
    int log_height = 0;

    // Never fails because of the file's content: a missing or broken file gives the defaults.
    // When a file is there but does not load (unreadable, a byte-order mark, not JSON, nested
    // too deep, not an object), *problem, when given, gets a short description of why; it is
    // left alone otherwise. Default path: settings_file().
    static Settings load(const std::optional<QString>& path = std::nullopt, QString* problem = nullptr);
    // Writes every member through a temporary file and one atomic rename; throws FileError.
    // A file already there that does not load is not replaced but first moved aside beside
    // it, to "{name}.bad" or, when that is taken, "{name}.bad-YYYYMMDD-HHMMSS": the result is
    // that path, for one line in the window's log; nothing when no file was moved.
    std::optional<QString> save(const std::optional<QString>& path = std::nullopt) const;
};

} // namespace ferrowick::core
