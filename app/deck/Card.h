#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class Hairline;
class QVBoxLayout;

// A rounded, bordered panel of rows: an optional header (a kicker and a note in key-sentence
// markup), then the rows with a hairline between each two shown rows (inset 16 from both sides),
// and 4 points below the last. A hidden row counts as no row: it gets no hairline.
class Card : public QWidget {
    Q_OBJECT
public:
    Card(std::optional<QString> kicker = std::nullopt, std::optional<QString> note = std::nullopt,
         QWidget* parent = nullptr);

    // Appends a row (the card takes it).
    void addRow(QWidget* row);
    QList<QWidget*> rows() const;
    // The hairlines shown now, top to bottom.
    QList<Hairline*> shownHairlines() const;
    QWidget* header() const { return m_header; }

    static constexpr int radius = 8;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();

    QWidget* m_header = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<QPointer<QWidget>> m_rowList;
    QList<Hairline*> m_hairlines; // m_hairlines[i] stands above row i + 1
};
