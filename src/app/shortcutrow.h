#pragma once

#include <QWidget>

class QLabel;

// One row of the info popup's shortcut list: the keys, right-aligned in a column of the width
// the popup gives, 10 pixels, then what they do in the secondary tone, both 11 pixels. A screen
// reader reads the row as one label, "keys: description", rather than its two parts.
// GUI thread only.
class ShortcutRow : public QWidget {
    Q_OBJECT

public:
    ShortcutRow(const QString& keys, const QString& description, QWidget* parent = nullptr);

    QLabel* keyLabel() const { return m_keys; }
    QLabel* descriptionLabel() const { return m_description; }
    // The width the key column needs for these keys.
    int keyWidth() const;
    void setKeyColumnWidth(int width);

private:
    QLabel* m_keys = nullptr;
    QLabel* m_description = nullptr;
};
