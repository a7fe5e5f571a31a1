// The in-memory window now lives with the front ends that use it.
#pragma once

#include "ui/memory_form.h"
