// The password dialog driven through its fields offscreen, and the stored result.
#include "config/ConfigFile.h"
#include "config/PasswordHash.h"
#include "ui/QPasswordDlg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class tst_PasswordDlg : public QObject {
    Q_OBJECT
private slots:
    void accept_data();
    void accept();
    void retryAfterError();
    void settingsFileHoldsNoPlainPassword();
};

namespace {

struct Outcome {
    QStringList messages;
    bool accepted;
    QString password;
};

Outcome run(const QString &stored, const QString &oldText, const QString &newText,
            const QString &confirmText)
{
    RecordingReporter reporter;
    QPasswordDlg dialog(nullptr, stored, &reporter);
    dialog.show();
    QTest::keyClicks(dialog.lineEditOriPass, oldText);
    QTest::keyClicks(dialog.lineEditNewPass, newText);
    QTest::keyClicks(dialog.lineEditConPass, confirmText);
    QTest::mouseClick(dialog.pushButtonOK, Qt::LeftButton);

    Outcome outcome{{}, dialog.result() == QDialog::Accepted, dialog.password()};
    for (const ReportedMessage &m : reporter.messages) {
        if (m.kind != MessageKind::Critical || m.title != QLatin1String("Warning"))
            outcome.messages.append(QStringLiteral("unexpected kind or title: ") + m.text);
        outcome.messages.append(m.text);
    }
    return outcome;
}

const QString kWrongOld = QStringLiteral("The password is not correct!");
const QString kNotConfirmed = QStringLiteral("The new password is not confirmed correctly!");

} // namespace

void tst_PasswordDlg::accept_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<QString>("confirmText");
    QTest::addColumn<QStringList>("messages");

    const QString hashed = hashPassword(QStringLiteral("Line 7"));
    QTest::newRow("hash, right old") << hashed << "Line 7" << "n3w" << "n3w" << QStringList();
    QTest::newRow("plain from an older file") << "8152" << "8152" << "n3w" << "n3w"
                                              << QStringList();
    QTest::newRow("other case") << hashed << "line 7" << "n3w" << "n3w" << QStringList{kWrongOld};
    QTest::newRow("trailing space") << hashed << "Line 7 " << "n3w" << "n3w"
                                    << QStringList{kWrongOld};
    QTest::newRow("leading space, plain") << "8152" << " 8152" << "n3w" << "n3w"
                                          << QStringList{kWrongOld};
    QTest::newRow("wrong old, new fields not looked at")
        << hashed << "nope" << "a" << "b" << QStringList{kWrongOld};
    QTest::newRow("not confirmed") << hashed << "Line 7" << "n3w" << "n3W"
                                   << QStringList{kNotConfirmed};
    QTest::newRow("empty new password refused")
        << hashed << "Line 7" << "" << "" << QStringList{"The new password can not be empty!"};
}

void tst_PasswordDlg::accept()
{
    QFETCH(QString, stored);
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(QString, confirmText);
    QFETCH(QStringList, messages);

    const Outcome outcome = run(stored, oldText, newText, confirmText);
    QCOMPARE(outcome.messages, messages);
    QCOMPARE(outcome.accepted, messages.isEmpty());
    if (outcome.accepted) {
        QVERIFY(isPasswordHash(outcome.password));
        QVERIFY(passwordMatches(outcome.password, newText));
        QVERIFY(!outcome.password.contains(newText));
    } else {
        QCOMPARE(outcome.password, stored);
    }
}

void tst_PasswordDlg::retryAfterError()
{
    RecordingReporter reporter;
    QPasswordDlg dialog(nullptr, hashPassword(QStringLiteral("8152")), &reporter);
    dialog.show();
    QTest::keyClicks(dialog.lineEditOriPass, QStringLiteral("8153"));
    QTest::keyClicks(dialog.lineEditNewPass, QStringLiteral("4711"));
    QTest::keyClicks(dialog.lineEditConPass, QStringLiteral("4711"));
    QTest::mouseClick(dialog.pushButtonOK, Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(reporter.messages.size(), 1);

    dialog.lineEditOriPass->clear();
    QTest::keyClicks(dialog.lineEditOriPass, QStringLiteral("8152"));
    QTest::mouseClick(dialog.pushButtonOK, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(reporter.messages.size(), 1);
    QVERIFY(passwordMatches(dialog.password(), QStringLiteral("4711")));
    for (QLineEdit *field : {dialog.lineEditOriPass, dialog.lineEditNewPass, dialog.lineEditConPass})
        QCOMPARE(field->echoMode(), QLineEdit::Password);
}

// What the window's "User management" does with an accepted dialog: store the dialog's
// password and save the file at once.
void tst_PasswordDlg::settingsFileHoldsNoPlainPassword()
{
    QTemporaryDir dir;
    RecordingReporter reporter;
    DownloadSettings settings;
    ConfigFile config(settings, reporter, dir.path());
    QVERIFY(config.readConfigFile());
    QVERIFY(passwordMatches(settings.PASSWORD, QStringLiteral("8152")));

    QPasswordDlg dialog(nullptr, settings.PASSWORD, &reporter);
    QTest::keyClicks(dialog.lineEditOriPass, QStringLiteral("8152"));
    QTest::keyClicks(dialog.lineEditNewPass, QStringLiteral("Sesame42"));
    QTest::keyClicks(dialog.lineEditConPass, QStringLiteral("Sesame42"));
    QTest::mouseClick(dialog.pushButtonOK, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    settings.PASSWORD = dialog.password();
    QVERIFY(config.saveConfigFile());

    QFile file(config.configFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("Sesame42"));
    QVERIFY(!content.contains("<Text>8152</Text>"));

    DownloadSettings reread;
    ConfigFile again(reread, reporter, dir.path());
    QVERIFY(again.readConfigFile());
    QVERIFY(passwordMatches(reread.PASSWORD, QStringLiteral("Sesame42")));
    QVERIFY(!passwordMatches(reread.PASSWORD, QStringLiteral("8152")));
}

QTEST_MAIN(tst_PasswordDlg)
#include "tst_PasswordDlg.moc"
