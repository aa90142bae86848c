// The status window's content: the printer's image and name, the message
// title, help text and animation, up to four toner rows and the supplies
// button.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

#include "appkit/qt/QMProgressView.h"
#include "lookout/QMMessageModel.h"

namespace qm {
class QMGifImageAnimate;
}

namespace lookout {

// The supplies button: a push button with a pointing hand over it.
class QMButton : public QPushButton
{
    Q_OBJECT
public:
    explicit QMButton(QWidget *parent = nullptr);
};

class QMShowView : public QWidget
{
    Q_OBJECT
public:
    // openURL: how the supplies page is opened (the desktop's browser in the program).
    explicit QMShowView(std::function<void(const std::string &)> openURL, QWidget *parent = nullptr);
    ~QMShowView() override;

    void setModel(const QMMessageModel &model);
    const QMMessageModel &model() const { return model_; }
    void updateC(int64_t c, int64_t m, int64_t y, int64_t k);
    void showGIFWithImageView(QLabel *view, const QString &path);
    void stopShowGIF();
    void buy();

    // Outlets.
    QLabel *logoView, *printerImageView, *printerTypeLabel, *titleLabel, *animatesImageView;
    QTextEdit *helpMessageView;
    QWidget *animatesImageBView;
    QMButton *buyButton;
    std::array<QLabel *, 4> colorLabels, percentageLabels;
    std::array<qm::QMProgressView *, 4> progressViews;

private:
    QMMessageModel model_;
    std::function<void(const std::string &)> openURL_;
    std::unique_ptr<qm::QMGifImageAnimate> gif_;
};

// The rows the toner levels give: colour letters in row order, absent
// colours (-1) last; "" for a hidden row.
std::array<char, 4> tonerRowOrder(int64_t c, int64_t m, int64_t y, int64_t k);

} // namespace lookout
