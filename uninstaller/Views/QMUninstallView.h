// The uninstall page: the series' queues, Delete for the highlighted one and
// Delete all. CUPS, lpadmin, the process ends and the privileged script run
// on a worker; the page shows a spinner meanwhile and takes the answer on the
// main queue (a page gone by then drops it).
#pragma once

#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "appkit/qt/QMView.h"
#include "uninstaller/Manager/QMUninstallManager.h"

class QLabel;
class QListWidget;
class QMessageBox;

namespace qm {
class QMButton;
class QMSpinner;
} // namespace qm

namespace uninstaller {

class QMUninstallView : public qm::QMView
{
    Q_OBJECT
public:
    QMUninstallView();

    void viewDidApear() override;
    void reloadTableView();

    // The page shown after a full removal.
    std::weak_ptr<qm::QMView> progressView;

    const std::vector<QMPrinter> &list_printer() const { return list_printer_; }
    std::int64_t selectRow() const { return selectRow_; }
    void selectRowAt(int row); // a click on a row
    qm::QMButton *deleteOneBtn() const { return deleteOneBtn_; }
    qm::QMButton *deleteAllBtn() const { return deleteAllBtn_; }
    QListWidget *deletePrinterTableView() const { return table_; }
    bool isWorking() const { return working_; }
    // The last alert shown (for tests and the log).
    QPointer<QMessageBox> lastAlert;

signals:
    void tableReloaded();
    // The full removal went through (before the progress page shows), with
    // what did not go as it should.
    void removalDone(const QStringList &warnings);

public slots:
    void deleteOneAction();
    void deleteAllAction();
    void showWorkingAlertView(const QString &text, bool scanning);

private:
    void setWorking(const QString &text);
    void stopWorking();
    void updateButtons();
    void removeAllPrinter();
    void showBusy(const BusyResult &busy);
    void showAlert(const QString &text, const QString &button);
    // Runs work on a worker and then done on the main queue, unless the page is gone.
    template <class R> void runOffMain(std::function<R()> work, std::function<void(R)> done);

    QListWidget *table_;
    qm::QMButton *deleteOneBtn_;
    qm::QMButton *deleteAllBtn_;
    qm::QMSpinner *spinner_;
    QLabel *status_;
    std::vector<QMPrinter> list_printer_;
    std::int64_t selectRow_ = -1;
    bool working_ = false;
    // A listing is on its way; the last one failed with listError_. Either
    // way nobody knows which queues there are, and nothing is removed.
    bool listing_ = false;
    std::string listError_;
    unsigned listGeneration_ = 0;
};

} // namespace uninstaller
