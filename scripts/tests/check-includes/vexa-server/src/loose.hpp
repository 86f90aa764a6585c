#pragma once  // finding: a file loose in src/
