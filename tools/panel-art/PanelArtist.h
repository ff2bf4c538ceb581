#pragma once

#include <QImage>
#include <QString>
#include <array>

class QPainter;

// Paints the panel's artwork: the panel itself, one overlay per lit scenario switch, the pressed
// red button, the thinking light, the fire glow and the lamp face. Every image but the lamp face
// covers the whole 440 × 680 panel at twice the point size; the overlays are transparent except
// where they change the panel.
class PanelArtist {
public:
    // The captions of the five scenario switches, in the order of the scenarios.
    using Captions = std::array<QString, 5>;

    PanelArtist();

    // The whole panel with every switch dark.
    QImage base(const Captions& captions) const;
    // Over the base: switch `index` lit, everything else left transparent.
    QImage mode(int index, const Captions& captions) const;
    // Over the base: the red button pressed in.
    QImage down() const;
    // Over the panel: the light that breathes while the AI is choosing.
    QImage thinking() const;
    // Over the panel: the red glow around the button while it will act.
    QImage fire() const;
    // One lamp face, 82 × 20 points, nearly white so that a tint colours it.
    QImage lampFace() const;

private:
    void paintButton(QPainter& painter, bool pressed) const;
    void paintSwitch(QPainter& painter, int index, const QString& caption, bool lit) const;

    QImage m_plate;
    QImage m_anodised;
    QImage m_yellow;
};
