#pragma once
// Never compiled.
