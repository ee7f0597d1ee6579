#pragma once

// Tells Qt's accessibility layer how screen readers see Form1: a window whose
// children are its controls, without the shapes, which only draw frames
// around groups of buttons and say nothing. Form1 calls it when it is made;
// only the first call does anything.
void InstallAccessibleForm1();
