#pragma once

#include <QWidget>

// The settings window's Destinations page: one row per destination with its switch and set-up.
class DestinationsPane : public QWidget {
    Q_OBJECT
public:
    explicit DestinationsPane(QWidget* parent = nullptr);
};
