// The password dialog: the operator proves the current password and enters a new one.
// The settings keep the password only as a salted hash; so does this dialog.
#pragma once

#include "ui_PasswordDlg.h"

#include <QDialog>
#include <memory>

class Reporter;

class QPasswordDlg : public QDialog, public Ui_PasswordDlg {
    Q_OBJECT

public:
    // `storedPassword` is the settings' PASSWORD (a hash, or a plain password from an older
    // file). `reporter` shows the dialog's messages; without one, message boxes parented to
    // the dialog are used.
    explicit QPasswordDlg(QWidget *parent, const QString &storedPassword,
                          Reporter *reporter = nullptr);
    ~QPasswordDlg() override;

    // After acceptance: the hash of the new password, ready to be stored.
    QString password() const { return m_password; }

public slots:
    void accept() override;

private:
    QString m_password;
    std::unique_ptr<Reporter> m_ownReporter;
    Reporter &m_reporter;
};
