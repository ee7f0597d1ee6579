#pragma once

// Tells Qt's accessibility layer how screen readers see the controls that Qt
// Widgets lacks. Each such control calls it when it is made; only the first
// call does anything.
void InstallAccessibleControls();
