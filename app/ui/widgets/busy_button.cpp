#include "ui/widgets/busy_button.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/theme/win_style.h"
#include "ui/widgets/progress_ring.h"

BusyButton::BusyButton(QWidget* parent)
    : QPushButton(parent)
    , _content(new QWidget(this))
    , _ring(new ProgressRing(16, _content))
    , _label(new QLabel(_content)) {
    setAutoDefault(false);
    auto* layout = new QHBoxLayout(_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addStretch();
    layout->addWidget(_ring);
    layout->addWidget(_label);
    layout->addStretch();
    _label->setTextFormat(Qt::PlainText);
    // The busy content is drawn over the button; clicks go to the button underneath.
    _content->setAttribute(Qt::WA_TransparentForMouseEvents);
    _content->hide();
}

void BusyButton::present(const QString& idle, const QString& busyText, bool busy) {
    // The idle text keeps the button's width while busy; it is hidden under the busy content.
    setText(busy ? QString() : idle);
    setMinimumWidth(busy ? minimumWidth() : std::max(minimumWidth(), sizeHint().width()));
    _label->setText(busyText);
    _content->setVisible(busy);
    setEnabled(!busy);
    setAccessibleName(busy ? busyText : idle);
}

bool BusyButton::busy() const {
    return _content->isVisible();
}

void BusyButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    _content->setGeometry(rect());
}
