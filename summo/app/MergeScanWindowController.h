// The progress window of every button scan: percent text, progress bar,
// page number and a Cancel button. Closing the window cancels the scan; the
// window stays open until the scan ends.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace summo {

class Summoner;

class MergeScanWindowController : public QWidget {
    Q_OBJECT
public:
    explicit MergeScanWindowController(QWidget *parent = nullptr);

    void setScanOwner(Summoner *owner) { m_scanOwner = owner; }
    void setDoubleValue(double value);
    void setPageValue(int page);
    void setCancelEnabled(bool enable);

    QLabel *percentTextField() const { return m_percent; }
    QLabel *pageTextField() const { return m_page; }
    QPushButton *cancelButton() const { return m_cancel; }
    QProgressBar *progressIndicator() const { return m_progress; }

public slots:
    void cancleScan();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QLabel *m_percent;
    QLabel *m_page;
    QProgressBar *m_progress;
    QPushButton *m_cancel;
    Summoner *m_scanOwner = nullptr;
};

// The window that asks the user to turn the pages over (manual duplex).
class ManualDuplexWindowController : public QWidget {
    Q_OBJECT
public:
    explicit ManualDuplexWindowController(QWidget *parent = nullptr);
    QLabel *manualTextField() const { return m_text; }

private:
    QLabel *m_text;
};

// Times New Roman at 14 points for Russian and Turkish as first language.
bool wantsTimesFont(const std::string &language);

} // namespace summo
