// The single-instance rule between real Kovira processes.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <vector>

// Runs copies of the executable named by KOVIRA_EXE as real processes, each in its own subfolder
// of a temporary folder, all sharing one lock folder inside it.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Every launched process is kept here so cleanup can end and reap them all, including those a
    // test expected to exit.
    std::vector<std::unique_ptr<QProcess>> running;

    // A copy of the executable in its own folder, with its own settings file.
    QString install(const QString& name, const QString& inputFolder) {
        QString folder = dir->filePath(name);
        QDir().mkpath(folder);
        QString exe = folder + "/kovira";
        // QFile::copy does not overwrite an existing file, so an earlier copy is removed first. An
        // empty return value means the install failed.
        QFile::remove(exe);
        if (!QFile::copy(qEnvironmentVariable("KOVIRA_EXE"), exe)) return {};
        QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
        if (inputFolder != "<none>") {
            QFile ini(folder + "/kovira.ini");
            if (!ini.open(QIODevice::WriteOnly)) return {};
            ini.write(("[Global]\nInputFolder=" + inputFolder + "\n").toUtf8());
        }
        return exe;
    }

    QProcess* launch(const QString& exe) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("KOVIRA_PROMPTER", "log");
        // The runtime and lock folders both point inside the temporary folder, so these processes
        // only meet each other's locks and none from elsewhere on the machine.
        env.insert("XDG_RUNTIME_DIR", dir->filePath("run"));
        env.insert("KOVIRA_LOCK_DIR", dir->filePath("run"));  // our own lock folder
        p->setProcessEnvironment(env);
        // The copy runs in its own folder, next to its kovira.ini.
        p->setWorkingDirectory(QFileInfo(exe).path());
        p->start(exe, {});
        running.push_back(std::move(p));
        return running.back().get();
    }

    // Waits until the process holds its lock: it then writes its settings back.
    bool waitUntilUp(QProcess* p, const QString& exe) {
        // Polls every 25 ms for up to 15 s. A process that has already ended is reported as false
        // at once, without waiting out the deadline.
        QString ini = QFileInfo(exe).path() + "/kovira.ini";
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (p->state() == QProcess::NotRunning) return false;
            QFile f(ini);
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains("PuniOdgovor=0")) return true;
            QTest::qWait(25);
        }
        return false;
    }

    // A refused start must end within 15 s with exit code 1 and the refusal message on standard
    // error.
    void expectRefused(const QString& exe) {
        QProcess* p = launch(exe);
        QVERIFY(p->waitForFinished(15000));
        QCOMPARE(p->exitCode(), 1);
        QVERIFY2(QString::fromUtf8(p->readAllStandardError()).contains(QString::fromUtf8("Program je već aktivan za isti folder!")),
                 "refusal message");
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(!qEnvironmentVariable("KOVIRA_EXE").isEmpty());
    }
    void cleanup() {
        // Sends terminate first and kills after 5 s if the process has not ended, then waits once
        // more so the killed process is reaped.
        for (auto& p : running) {
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(5000);
        }
        running.clear();
    }

    void sameFolderRefusedOtherFolderRuns() {
        QString a = install("a", "/srv/ulaz");
        QString b = install("b", "/srv/ulaz");
        // "/srv/Ulaz" differs from the others only in letter case, and it starts alongside a, so
        // folder names are compared with their case.
        QString c = install("c", "/srv/Ulaz");  // other letter case: another folder
        QVERIFY(waitUntilUp(launch(a), a));
        expectRefused(b);
        QVERIFY(waitUntilUp(launch(c), c));
    }

    void emptyFolderIsOneSharedName() {
        // Copy a has no settings file and copy b has an empty InputFolder. Both end up under the
        // same empty name, so b is refused while a keeps running.
        QString a = install("a", "<none>");  // first start: defaults, empty folder
        QString b = install("b", "");
        QProcess* first = launch(a);
        QVERIFY(waitUntilUp(first, a));
        QFile ini(QFileInfo(a).path() + "/kovira.ini");
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QByteArray text = ini.readAll();
        // The settings a first start writes back begin with the defaults.
        QVERIFY(text.startsWith("[Global]\nBaseURL=\n"));
        QVERIFY(text.contains("\n[Kasa]\nNacPl=0\n"));
        expectRefused(b);
        QCOMPARE(first->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
