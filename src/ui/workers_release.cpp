// SPDX-License-Identifier: MIT
#include "ui/workers_release.h"

namespace ferrowick::ui {

ReleaseWorker::ReleaseWorker(ReleaseArgs args, QObject* parent)
    : QThread(parent)
    , args(std::move(args))
{ }

ReleaseWorker::~ReleaseWorker()
{
    wait();
}

void ReleaseWorker::run()
{
    try {
        emit finished_ok(core::change_release(args.sa_json, args.package, args.change, args.dry_run, args.developer_id,
            [this](const QString& text) { emit line(text); }));
    } catch (const core::PublishOutcomeUnknown& e) {
        emit outcome_unknown(e.message(), e.console_url());
    } catch (const core::PublishError& e) {
        emit failed(e.message());
    } catch (const std::exception& e) {
        emit failed(QStringLiteral("Kutilmagan xato: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace ferrowick::ui
