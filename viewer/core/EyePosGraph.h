// The eye-position strip chart: keeps the last 300 samples and draws the
// horizontal or the vertical chart of the selected quantity into a bitmap
// that the caller owns.
#pragma once

#include <cstdint>
#include <memory>

#include <QImage>
#include <QPen>

#include "chart_geometry.h"
#include "ocuvia.h"

class QPainter;

// The graph's sample store: a fixed ring of whole samples. head == (tail +
// count) % 300, so head equals tail both when empty and when full.
struct ringBuf_T {
    T_RESULTS_STRUCT samples[chart::kSlots];
    int32_t head;  // slot the next push writes
    int32_t tail;  // oldest stored sample
    int32_t count; // samples stored, 0 to 300
};

void ringBuf_init(ringBuf_T *_this);
int ringBuf_empty(const ringBuf_T *_this);
int ringBuf_full(const ringBuf_T *_this);
int ringBuf_length(const ringBuf_T *_this);
// 0 with the oldest sample moved into *res; -1 when empty, *res untouched.
int ringBuf_pop(ringBuf_T *_this, T_RESULTS_STRUCT *res);
// Stores a copy; a full ring drops its oldest sample first.
void ringBuf_push(ringBuf_T *_this, const T_RESULTS_STRUCT &c);
void ringBuf_flush(ringBuf_T *_this);

class EyePosGraph {
public:
    EyePosGraph();
    ~EyePosGraph();
    EyePosGraph(const EyePosGraph &) = delete;
    EyePosGraph &operator=(const EyePosGraph &) = delete;

    // Selects the quantity and its range; the stored samples stay. A mode
    // already in force changes nothing, so a new graph keeps its range of
    // +-20 for gaze vectors until it has once shown something else.
    void Init(RESULTS_MODE mode);

    // Stores a copy of one sample; allocates nothing.
    void AddResult(const T_RESULTS_STRUCT &value);

    // Clears the bitmap (an RGB raster that QPainter can draw on, such as
    // QImage::Format_RGB32) and draws the chart of the given axis into it.
    void Render(QImage &bitmap, RENDER_AXIS axis, RENDER_EYE eye) const;

    float MaxValue() const { return maxValue; }
    RESULTS_MODE ResultsMode() const { return resultsMode; }
    const ringBuf_T &Buffer() const { return *buffer; }

private:
    // One Render's painter, bitmap size and drawing tools. The dot is one
    // red disc on a transparent square of the dot's size, stamped at each
    // sample's square.
    struct Canvas {
        QPainter &painter;
        int width;
        int height;
        QPen bluePen; // label and trigger lines
        QImage dot;
    };

    void PlotResults(Canvas &canvas, RENDER_AXIS axis, RENDER_EYE eye) const;
    void PlotResult(Canvas &canvas, int x, int index, RENDER_AXIS axis, RENDER_EYE eye) const;

    float maxValue = 20.0f;
    std::unique_ptr<ringBuf_T> buffer;
    RESULTS_MODE resultsMode = RM_GAZE_VECTOR;
};
