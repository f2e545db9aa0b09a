/*
 * Starts the flash tool. RunKovra builds the Qt application, handles the command line, then
 * creates, initialises, runs and shuts down the main dialog. Help and version requests are spotted
 * on the raw arguments before any application object exists, so they are answered by a
 * QCoreApplication that needs no display. CreateKovraDlg turns a QelExcept thrown while building
 * the dialog into an error box and returns null. It also returns null when the dialog has no
 * engine bound.
 */
#include "tool/KovraApp.h"

#include "QELExc.h"
#include "tool/KovraIcons.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <string_view>

namespace {

// What the help text adds to Qt's: the variables the program reads.
constexpr const char* kEnvironmentHelp =
    "\n"
    "Missing engine folder settings (BootloaderPath, BitstreamPath, FprogPath)\n"
    "are filled with the firmware folders beside this program (firmware/), else\n"
    "those of the installation (share/qel4410); values that exist are kept.\n"
    "\n"
    "Environment:\n"
    "  QEL4410_REGISTRY  settings folder (HKEY_LOCAL_MACHINE.reg,\n"
    "                    HKEY_CURRENT_USER.reg); default\n"
    "                    $XDG_CONFIG_HOME/qel4410/registry or\n"
    "                    ~/.config/qel4410/registry\n"
    "  QEL4410_TIMDATA   folder of the TIM descriptions (*.tim)\n"
    "  QT_QPA_PLATFORM   Qt platform plug-in, for example offscreen to run\n"
    "                    without a display\n";

// Reads the raw argv because it must run before the application object that would parse the
// arguments exists. Any of the five spellings after the program name is enough.
bool AsksForTextOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "-v" || arg == "--version")
            return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<CKovraDlg> CreateKovraDlg(IKovraPrompts& prompts, const KovraLibraries& libraries) {
    std::unique_ptr<CKovraDlg> dialog;
    try {
        dialog = std::make_unique<CKovraDlg>(prompts, libraries);
    } catch (const QelExcept& e) {
        prompts.Message(nullptr, {e.message, "Error", KovraMessage::Icon::Error});
        return nullptr;
    }
    // A dialog built without an exception can still lack its engine; this null shows no message of
    // its own.
    if (!dialog->EngineBound())
        return nullptr;
    return dialog;
}

// The exit code is 0 after help, version or a normal close, 1 when the dialog cannot be created or
// initialised, and 2 for positional arguments.
int RunKovra(int argc, char** argv) {
    // Help and version need no display: a plain core application answers
    // them where no window could open.
    std::unique_ptr<QCoreApplication> app;
    if (AsksForTextOnly(argc, argv)) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        app = std::make_unique<QApplication>(argc, argv);
        QGuiApplication::setDesktopFileName(QStringLiteral("kovra"));
        QApplication::setWindowIcon(KovraIcon());
    }
    QCoreApplication::setApplicationName(QStringLiteral("Kovra"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvern"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Programs the flash of the DSP modules the debugger knows: TIM type, boot loader, "
        "bitstream, user blocks and dynamic values."));
    const QCommandLineOption help = options.addHelpOption();
    // -V as in the console tools, where -v asks for more detail.
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    options.addOption(version);
    // Errors and --help-all are Qt's own: it prints and exits.
    if (!options.parse(QCoreApplication::arguments()) || options.isSet(QStringLiteral("help-all")))
        options.process(*app);
    // Help is handled here rather than by process(), so the environment text can be appended to
    // Qt's help.
    if (options.isSet(help)) {
        std::fputs(qPrintable(options.helpText() + QLatin1String(kEnvironmentHelp)), stdout);
        return 0;
    }
    if (options.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // The tool takes no positional arguments: any of them prints the help to stderr.
    if (!options.positionalArguments().isEmpty()) {
        std::fputs(qPrintable(options.helpText() + QLatin1String(kEnvironmentHelp)), stderr);
        return 2;
    }

    CKovraQtPrompts prompts;
    std::unique_ptr<CKovraDlg> dialog = CreateKovraDlg(prompts);
    if (!dialog)
        return 1;
    // Shutdown follows a failed Initialise as well as exec, so every dialog created here is shut
    // down.
    if (!dialog->Initialise()) {
        dialog->Shutdown();
        return 1;
    }
    dialog->exec();
    dialog->Shutdown();
    return 0;
}
