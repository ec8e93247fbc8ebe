// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

namespace ferrowick::ui {

// A one-line label that, when its column is narrower than its text, shows the text cut in the
// middle ("/home/…/upload.jks") instead of cut off at the end; the text itself stays whole, for
// selecting and copying, and the caller puts it in the tooltip. It asks for no width of its own.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = QString(), QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    // Whether the text is shown cut at the label's present width.
    bool elided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace ferrowick::ui
