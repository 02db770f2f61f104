/*
 * Puts a shortcut's keys and description side by side; an owner can ask its rows for keyWidth()
 * and hand the largest to setKeyColumnWidth(), so that the columns line up.
 */
#include "shortcutrow.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
constexpr int columnSpacing = 10;
constexpr int textPixels = 11;
} // namespace

ShortcutRow::ShortcutRow(const QString& keys, const QString& description, QWidget* parent)
    : QWidget(parent), m_keys(new QLabel(keys, this)), m_description(new QLabel(description, this))
{
    QFont keyFont = font();
    keyFont.setPixelSize(textPixels);
    keyFont.setWeight(QFont::Medium);
    m_keys->setFont(keyFont);
    m_keys->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont descriptionFont = font();
    descriptionFont.setPixelSize(textPixels);
    m_description->setFont(descriptionFont);
    setAccessibleName(keys + QStringLiteral(": ") + description);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(columnSpacing);
    layout->addWidget(m_keys);
    // The stretch of 1 gives spare width to the description, so a wider row leaves the key column
    // as it is.
    layout->addWidget(m_description, 1);
}

int ShortcutRow::keyWidth() const
{
    return m_keys->sizeHint().width();
}

void ShortcutRow::setKeyColumnWidth(int width)
{
    m_keys->setFixedWidth(width);
}
