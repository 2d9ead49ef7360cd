// Kovira: fiscalisation client. One process per input folder.
//   kovira              the main window (offscreen when there is no display)
//   kovira --service    the input folder watcher without a window
//   kovira --fiscalize  sign the saved invoice once and print the outcome
//   kovira --demo-data  load the demo set into an empty register database
//   kovira --download   the code lists from the central server (server mode)
//   kovira --upload     the completed invoices to the central server
//   kovira --import-xls FILE  import articles from a spreadsheet into the register
#include <QApplication>
#include <QGuiApplication>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "core/app/AppContext.h"
#include "core/app/Service.h"
#include "core/import/ArticleImport.h"
#include "core/print/ReceiptChoice.h"
#include "gui/app/uGlavnaFisk.h"
#include "core/platform/Platform.h"
#include "core/register/DemoData.h"
#include "core/register/uDMGlavni.h"
#include "core/sync/SyncCommand.h"
#include "core/util/LogPrompter.h"
#include "gui/util/QtPrompter.h"
#include "gui/print/uReceiptPrint.h"
#include "gui/util/uProgress.h"
#include "gui/sync/uServerSinc.h"

namespace {
std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop = true; }

std::string SettingsPath() { return kv::platform::SettingsPathFor(kv::platform::ExecutablePath()); }

int RunHeadless(int argc, char** argv, bool service) {
    // Messages go to the log; nobody is there to answer a question.
    kv::LogPrompter prompter(std::cout, false);
    // The service does not make up a settings file of its own: one that is
    // missing or unreadable is an administrator's mistake to hear about.
    if (service) {
        if (auto problem = kv::ServiceSettingsProblem(SettingsPath())) {
            std::cout << "kovira: error: " << *problem << std::endl;
            return 2;
        }
    }
    kv::AppContext ctx(SettingsPath(), prompter);
    if (ctx.Start() == kv::AppContext::StartResult::Refused) return 1;
    ctx.settings.FillRecords({});
    auto run = [&] {
        if (!service) return kv::FiscalizeSaved(ctx, std::cout);
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        return kv::RunService(ctx, std::cout, g_stop);
    };
    // Raw text receipts, or none: no graphics stack is loaded at all.
    if (!kv::print::ReceiptsNeedDrawing(ctx.settings.Bafer)) {
        kv::InstallRawReceiptPrinting(ctx);
        return run();
    }
    // Receipts are drawn for the printer even without a screen.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    kv::gui::InstallReceiptPrinting(ctx, nullptr);
    struct Release {
        kv::AppContext& c;
        ~Release() { kv::gui::ReleaseReceiptPrinting(c); }
    } release{ctx};
    return run();
}
}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--service" || mode == "--fiscalize") return RunHeadless(argc, argv, mode == "--service");
    if (mode == "--demo-data")
        return kv::reg::DemoDataCommand(kv::platform::ExecutableFolder() + "/" + kv::reg::kDatabaseName, std::cout);
    if (mode == "--download" || mode == "--upload")
        return kv::sync::SyncCommand(mode == "--download" ? kv::sync::SyncOperation::Download : kv::sync::SyncOperation::Upload,
                                     SettingsPath(), kv::platform::ExecutableFolder() + "/" + kv::reg::kDatabaseName, std::cout);
    if (mode == "--import-xls" && argc == 3) return kv::import::ImportXlsCommand(SettingsPath(), argv[2], std::cout, std::cerr);
    if (!mode.empty()) {
        std::cerr << "usage: kovira [--service | --fiscalize | --demo-data | --download | --upload | --import-xls FILE]"
                  << std::endl;
        return 2;
    }

    // Without a display the window still runs, offscreen, so the same command
    // works on a headless machine.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kovira");
    // Hidden to the notification area is still running.
    QApplication::setQuitOnLastWindowClosed(false);

    // KOVIRA_PROMPTER=log sends every message box to standard error instead
    // (for machines nobody watches, and for the tests that start Kovira).
    const char* prompterMode = std::getenv("KOVIRA_PROMPTER");
    std::unique_ptr<kv::Prompter> prompter;
    kv::gui::QtPrompter* qtPrompter = nullptr;
    if (prompterMode && std::string(prompterMode) == "log") {
        prompter = std::make_unique<kv::LogPrompter>(std::cerr, true);
    } else {
        auto p = std::make_unique<kv::gui::QtPrompter>(nullptr, "Kovira");
        qtPrompter = p.get();
        prompter = std::move(p);
    }
    kv::gui::SetProgressPrompter(prompter.get());

    kv::AppContext ctx(SettingsPath(), *prompter);
    if (ctx.Start() == kv::AppContext::StartResult::Refused) return 1;
    ctx.onLog = [](const std::string& line) { std::cerr << "kovira: " << line << std::endl; };

    kv::gui::TGlavnaFisk window(ctx);
    if (qtPrompter) qtPrompter->setParent(&window);
    kv::gui::InstallServerSync(&window, ctx);
    window.StartUp();
    return app.exec();
}
