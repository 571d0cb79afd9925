// Built with the x87 unit's arithmetic on purpose: the object that the x87
// arithmetic check must refuse.
float x87_probe_scale_f(float value, float factor) { return value * factor + 1.0f; }
