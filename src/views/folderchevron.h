#pragma once

#include <QAbstractButton>
#include <QPointer>

class PlayerModel;

// The small borderless button under the waveform that shows or hides the folder list: a
// chevron pointing down while the list is hidden and up while it shows, brighter while the
// pointer is over its 36 × 14 box, with the tool tip "show folder (f)" / "hide folder (f)".
// A click flips the model's showFolder. Takes keyboard focus from Tab only. GUI thread only;
// the model must outlive the button.
class FolderChevron : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int boxWidth = 36;
    static constexpr int boxHeight = 14;

    explicit FolderChevron(PlayerModel* model, QWidget* parent = nullptr);

    bool isHovering() const { return m_hovering; }
    // True when the chevron points up (the folder list is shown).
    bool pointsUp() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void syncToModel();

    QPointer<PlayerModel> m_model;
    bool m_hovering = false;
};
