#pragma once

#include <QWidget>

// The one-point separator line in the hairline colour, as wide as offered less its insets.
class Hairline : public QWidget {
    Q_OBJECT
public:
    explicit Hairline(int inset = 0, QWidget* parent = nullptr);

    int inset() const { return m_inset; }
    QSize sizeHint() const override { return QSize(2 * m_inset, 1); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int m_inset;
};
