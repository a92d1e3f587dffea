#include "EyePosGraph.h"

#include <algorithm>
#include <iterator>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

// ---------------------------------------------------------------------------
// Ring of samples
// ---------------------------------------------------------------------------

namespace {

int32_t nextSlot(int32_t slot) { return slot + 1 == chart::kSlots ? 0 : slot + 1; }

} // namespace

void ringBuf_init(ringBuf_T *_this) { *_this = ringBuf_T{}; }

int ringBuf_empty(const ringBuf_T *_this) { return _this->count == 0 ? 1 : 0; }

int ringBuf_full(const ringBuf_T *_this) { return _this->count >= chart::kSlots ? 1 : 0; }

int ringBuf_length(const ringBuf_T *_this) { return _this->count; }

int ringBuf_pop(ringBuf_T *_this, T_RESULTS_STRUCT *res)
{
    if (_this->count <= 0)
        return -1;
    *res = _this->samples[_this->tail];
    _this->tail = nextSlot(_this->tail);
    --_this->count;
    return 0;
}

void ringBuf_push(ringBuf_T *_this, const T_RESULTS_STRUCT &c)
{
    if (_this->head == _this->tail && _this->count != 0) {
        _this->tail = nextSlot(_this->tail);
        --_this->count;
    }
    _this->samples[_this->head] = c;
    _this->head = nextSlot(_this->head);
    ++_this->count;
}

void ringBuf_flush(ringBuf_T *_this)
{
    _this->count = 0;
    _this->head = 0;
    _this->tail = 0;
    std::fill(std::begin(_this->samples), std::end(_this->samples), T_RESULTS_STRUCT{});
}

namespace {

// A red disc filling the d x d square, on transparent pixels. QPainter's
// aliased drawEllipse without a pen leaves the square's top row empty (a
// 4-pixel dot comes out 4 x 3), and with a pen it grows a pixel beyond the
// square; filling the ellipse as a path sets exactly the pixels whose centres
// lie inside the circle.
QImage makeDot(int d)
{
    QImage dot(d, d, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, d, d));
    painter.fillPath(disc, Qt::red);
    painter.end();
    return dot;
}

} // namespace

// ---------------------------------------------------------------------------
// The graph
// ---------------------------------------------------------------------------

// Value-initialised: the slots and indices start at zero, and an all-zero
// sample draws nothing.
EyePosGraph::EyePosGraph() : buffer(std::make_unique<ringBuf_T>()) {}

EyePosGraph::~EyePosGraph() = default;

void EyePosGraph::Init(RESULTS_MODE mode)
{
    if (mode == resultsMode)
        return;
    maxValue = chart::maxValueFor(mode);
    resultsMode = mode;
}

void EyePosGraph::AddResult(const T_RESULTS_STRUCT &value) { ringBuf_push(buffer.get(), value); }

void EyePosGraph::Render(QImage &bitmap, RENDER_AXIS axis, RENDER_EYE eye) const
{
    if (bitmap.isNull())
        return;
    bitmap.fill(Qt::white);

    QPainter painter(&bitmap);
    if (!painter.isActive()) // a format QPainter cannot draw on
        return;
    painter.setRenderHint(QPainter::Antialiasing, false);

    Canvas canvas{painter, bitmap.width(), bitmap.height(), QPen(Qt::blue, 1),
                  makeDot(chart::dotDiameter(bitmap.width()))};
    const int w = canvas.width;
    const int h = canvas.height;

    const QPen linePen(Qt::black, 1);
    painter.setPen(linePen);
    painter.drawLine(0, h / 2, w, h / 2);

    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(7.5);
    painter.setFont(font);
    painter.setPen(canvas.bluePen);
    painter.drawText(QRect(2, 2, 200, 15), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                     QString::fromLatin1(chart::label(resultsMode, axis)));

    painter.setPen(linePen);
    painter.drawLine(0, 0, 0, h);

    PlotResults(canvas, axis, eye);
}

void EyePosGraph::PlotResults(Canvas &canvas, RENDER_AXIS axis, RENDER_EYE) const
{
    // Every slot is visited whatever the count: slots never written are all
    // zero and draw nothing, and the oldest sample lands on the left edge.
    for (int x = 0; x < chart::kSlots; ++x) {
        int index = buffer->tail + x;
        if (index >= chart::kSlots)
            index -= chart::kSlots;
        PlotResult(canvas, x, index, axis, RENDER_LEFT_EYE);
    }
}

void EyePosGraph::PlotResult(Canvas &canvas, int x, int index, RENDER_AXIS axis, RENDER_EYE) const
{
    const int px = chart::slotColumn(x, canvas.width);
    const T_RESULTS_STRUCT &sample = buffer->samples[index];

    if (sample.trigger != 0) {
        canvas.painter.setPen(canvas.bluePen);
        canvas.painter.drawLine(px, 0, px, canvas.height);
    }
    if (sample.leftPupilFound == 0)
        return;

    const float v = chart::plottedValue(sample, resultsMode, axis, maxValue);
    if (!chart::plotsSample(sample, resultsMode, v))
        return;
    const int top = chart::dotTop(v, maxValue, canvas.height);
    if (!chart::drawsDot(top))
        return;
    canvas.painter.drawImage(px, top, canvas.dot);
}
