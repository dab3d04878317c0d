#pragma once

#include <QWidget>

// The settings window's Shot Log page: the routed shots by day, behind the log's lock.
class LogPane : public QWidget {
    Q_OBJECT
public:
    explicit LogPane(QWidget* parent = nullptr);
};
