// Calibration controls: the pace and spacing choices. The target sequence
// itself, its window and Apply Calibration come with the calibration
// feature; until then those handlers do nothing.
#include <QRadioButton>

#include "Form1.h"

namespace {

struct Pace {
    cal_mode mode;
    uint16_t targets;
};
constexpr Pace kFast{CAL_FAST, 3};
constexpr Pace kMedium{CAL_MEDIUM, 5};
constexpr Pace kSlow{CAL_SLOW, 9};

}  // namespace

// The pace and spacing handlers act only for the button that becomes
// selected: Qt reports the button losing the selection as well, and the
// setting in force must be the selected button's.
void Form1::rbCalibFast_CheckedChanged()
{
    if (rbCalibFast->isChecked()) {
        calibMode = kFast.mode;
        dotNumber = kFast.targets;
    }
}

void Form1::rbCalibMedium_CheckedChanged()
{
    if (rbCalibMedium->isChecked()) {
        calibMode = kMedium.mode;
        dotNumber = kMedium.targets;
    }
}

void Form1::rbCalibSlow_CheckedChanged()
{
    if (rbCalibSlow->isChecked()) {
        calibMode = kSlow.mode;
        dotNumber = kSlow.targets;
    }
}

void Form1::rbSeparationClose_CheckedChanged()
{
    if (rbSeparationClose->isChecked())
        SetCalibSpacing(150);
}

void Form1::rbSeparationMedium_CheckedChanged()
{
    if (rbSeparationMedium->isChecked())
        SetCalibSpacing(225);
}

void Form1::rbSeparationFar_CheckedChanged()
{
    if (rbSeparationFar->isChecked())
        SetCalibSpacing(300);
}

int Form1::SetCalibSpacing(int spacing)
{
    if (spacing < 21 || spacing > 499)
        return -1;
    dotSpacing = static_cast<uint16_t>(spacing);
    return 0;
}

void Form1::btnCalibrate_Click() {}

void Form1::btnSend_Click() {}

void Form1::calibStep(const T_RESULTS_STRUCT &) {}
