#pragma once

#include <QPushButton>

// A push button whose caption wraps at word boundaries to fit its width, as a two-word caption
// on a narrow button should; the caption itself stays one text.
class WrappingButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};
