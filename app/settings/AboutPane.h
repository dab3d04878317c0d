#pragma once

#include <QWidget>

// The settings window's About page: what Vantrel is, what leaves this computer and where its data lives.
class AboutPane : public QWidget {
    Q_OBJECT
public:
    explicit AboutPane(QWidget* parent = nullptr);
};
