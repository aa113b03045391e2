// The password dialog: checks the old password, confirms the new one and hashes it.
#include "ui/QPasswordDlg.h"

#include "config/PasswordHash.h"
#include "ui/MessageBoxReporter.h"

QPasswordDlg::QPasswordDlg(QWidget *parent, const QString &storedPassword, Reporter *reporter)
    : QDialog(parent),
      m_password(storedPassword),
      m_ownReporter(reporter ? nullptr : std::make_unique<MessageBoxReporter>(this)),
      m_reporter(reporter ? *reporter : *m_ownReporter)
{
    setupUi(this);
}

QPasswordDlg::~QPasswordDlg() = default;

void QPasswordDlg::accept()
{
    if (!passwordMatches(m_password, lineEditOriPass->text())) {
        m_reporter.report(MessageKind::Critical, tr("Warning"), tr("The password is not correct!"));
        return;
    }
    const QString newPassword = lineEditNewPass->text();
    if (newPassword != lineEditConPass->text()) {
        m_reporter.report(MessageKind::Critical, tr("Warning"),
                          tr("The new password is not confirmed correctly!"));
        return;
    }
    // An empty password would leave the station open to anyone.
    if (newPassword.isEmpty()) {
        m_reporter.report(MessageKind::Critical, tr("Warning"),
                          tr("The new password can not be empty!"));
        return;
    }
    m_password = hashPassword(newPassword);
    QDialog::accept();
}
