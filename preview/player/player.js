// The player: decodes the scene the program embedded (root paths as float32,
// points as int16 offsets from the root, both base64) and draws it on a 2D
// canvas with a perspective camera that orbits a target. Figures play in
// step by time, each at its own frame rate; the one clock runs to the
// longest take and a shorter one holds its last frame.
(function () {
  'use strict';

  var COLOURS = ['#d9480f', '#1c7ed6', '#2b8a3e', '#ae3ec9', '#e67700', '#0b7285', '#c2255c', '#5f3dc4'];
  var BACKGROUND = '#f4f4f0';
  var GRID = '#c9c9c0';
  var GRID_AXIS = '#a8a89c';
  var PLANTED = '#111111';
  var FIELD_OF_VIEW = 40 * Math.PI / 180;
  var HOVER_PIXELS = 10;

  function bytesGet(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var at = 0; at < binary.length; ++at) bytes[at] = binary.charCodeAt(at);
    return bytes;
  }

  var LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

  // One figure, kept as embedded (int16 offsets from the root) and read a
  // point at a time: value(frame, point, axis) in world space.
  function figureDecode(described, index) {
    var points = described.names.length;
    var frames = described.frame_count;
    var root = bytesGet(described.root);
    var offsets = bytesGet(described.offsets);
    var planted = bytesGet(described.planted);
    if (root.length !== frames * 12 || offsets.length !== frames * points * 6 ||
        planted.length !== frames * described.feet.length) {
      throw new Error('Movara preview: the data of ' + described.label + ' is not whole');
    }
    var rootView = new DataView(root.buffer);
    var rootValues = new Float64Array(frames * 3);
    for (var at = 0; at < rootValues.length; ++at) rootValues[at] = rootView.getFloat32(at * 4, true);
    var offsetValues;
    if (LITTLE_ENDIAN) {
      offsetValues = new Int16Array(offsets.buffer, 0, frames * points * 3);
    } else {
      var offsetView = new DataView(offsets.buffer);
      offsetValues = new Int16Array(frames * points * 3);
      for (at = 0; at < offsetValues.length; ++at) offsetValues[at] = offsetView.getInt16(at * 2, true);
    }
    var scale = described.scale;
    var value = function (frame, point, axis) {
      return rootValues[frame * 3 + axis] + offsetValues[(frame * points + point) * 3 + axis] * scale[axis];
    };
    // The box around every point on every frame.
    var box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
    for (var frame = 0; frame < frames; ++frame) {
      for (var point = 0; point < points; ++point) {
        for (var axis = 0; axis < 3; ++axis) {
          var coordinate = value(frame, point, axis);
          if (coordinate < box[axis]) box[axis] = coordinate;
          if (coordinate > box[axis + 3]) box[axis + 3] = coordinate;
        }
      }
    }
    if (!isFinite(box[0])) box = [0, 0, 0, 0, 0, 0];
    return {
      label: described.label, names: described.names, parents: described.parents, endSites: described.end_sites,
      feet: described.feet, planted: planted, frameRate: described.frame_rate, frameCount: frames,
      height: described.height, units: described.units, points: points, root: rootValues, value: value, box: box,
      colour: COLOURS[index % COLOURS.length], shift: [0, 0, 0]
    };
  }

  var scene = JSON.parse(document.getElementById('movara-scene').textContent);
  var figures = scene.figures.map(figureDecode);
  var duration = 0;
  var tallest = 0;
  figures.forEach(function (figure) {
    duration = Math.max(duration, figure.frameCount > 1 ? (figure.frameCount - 1) / figure.frameRate : 0);
    tallest = Math.max(tallest, figure.height);
  });
  var low = scene.low;
  var high = scene.high;
  var size = Math.max(high[0] - low[0], high[1] - low[1], high[2] - low[2]);
  if (!(tallest > 0)) tallest = size > 0 ? size : 1;

  // Side by side: figures set apart along the ground axis on which they
  // travel least, in order, a fifth of the tallest height between them.
  var travelX = 0;
  var travelZ = 0;
  var spans = figures.map(function (figure) {
    var span = [figure.box[0], figure.box[3], figure.box[2], figure.box[5]];
    travelX = Math.max(travelX, span[1] - span[0]);
    travelZ = Math.max(travelZ, span[3] - span[2]);
    return span;
  });
  var apartAxis = travelX <= travelZ ? 0 : 2;
  function shiftsSet(apart) {
    figures.forEach(function (figure) { figure.shift = [0, 0, 0]; });
    if (!apart || figures.length < 2) return;
    var gap = 0.2 * tallest;
    var cursor = 0;
    var lows = spans.map(function (span) { return apartAxis === 0 ? span[0] : span[2]; });
    var highs = spans.map(function (span) { return apartAxis === 0 ? span[1] : span[3]; });
    var starts = figures.map(function (figure, index) {
      var start = cursor;
      cursor += highs[index] - lows[index] + gap;
      return start;
    });
    var whole = cursor - gap;
    var centre = (Math.min.apply(null, lows) + Math.max.apply(null, highs)) / 2;
    figures.forEach(function (figure, index) {
      figure.shift[apartAxis] = centre - whole / 2 + starts[index] - lows[index];
    });
  }

  // ---------------------------------------------------------------- state
  var canvas = document.getElementById('view');
  var context = canvas.getContext('2d');
  var controls = {
    play: document.getElementById('play'), timeline: document.getElementById('timeline'),
    clock: document.getElementById('clock'), speed: document.getElementById('speed'),
    loop: document.getElementById('loop'), grid: document.getElementById('grid'),
    path: document.getElementById('path'), apart: document.getElementById('apart'),
    follow: document.getElementById('follow'),
    reset: document.getElementById('reset'), tip: document.getElementById('tip')
  };
  if (figures.length < 2) document.getElementById('apart-label').hidden = true;
  var time = 0;
  var playing = false;
  var lastTick = null;
  var camera = { target: [0, 0, 0], yaw: 0, pitch: 0, distance: 1 };
  var drawn = [];  // per figure: the canvas pixels of each point last drawn (null when behind the eye)
  var mouse = null;

  function frameOf(figure, at) {
    return Math.max(0, Math.min(figure.frameCount - 1, Math.floor(at * figure.frameRate + 1e-6)));
  }

  // The box around every drawn point (figures shifted apart), for framing.
  function drawnBox() {
    var box = [Infinity, Infinity, Infinity, -Infinity, -Infinity, -Infinity];
    figures.forEach(function (figure) {
      for (var axis = 0; axis < 3; ++axis) {
        box[axis] = Math.min(box[axis], figure.box[axis] + figure.shift[axis]);
        box[axis + 3] = Math.max(box[axis + 3], figure.box[axis + 3] + figure.shift[axis]);
      }
    });
    return box;
  }

  // Following, the camera aims at the middle of the roots as they are now,
  // close enough to see one figure whole.
  function followAim() {
    var sum = [0, 0, 0];
    figures.forEach(function (figure) {
      var at = frameOf(figure, time) * 3;
      for (var axis = 0; axis < 3; ++axis) sum[axis] += figure.root[at + axis] + figure.shift[axis];
    });
    camera.target = sum.map(function (value) { return value / figures.length; });
  }

  function viewReset() {
    if (controls.follow.checked) {
      followAim();
      camera.distance = 1.3 * tallest * Math.max(1, 0.6 * figures.length) / Math.sin(FIELD_OF_VIEW / 2);
      return;
    }
    var box = drawnBox();
    camera.target = [(box[0] + box[3]) / 2, (box[1] + box[4]) / 2, (box[2] + box[5]) / 2];
    var radius = 0.5 * Math.hypot(box[3] - box[0], box[4] - box[1], box[5] - box[2]);
    radius = Math.max(radius, 0.5 * tallest);
    camera.distance = 1.15 * radius / Math.sin(FIELD_OF_VIEW / 2);
    // Figures set apart along z are seen from +x, so that they stand side by side on screen.
    camera.yaw = (controls.apart.checked && figures.length > 1 && apartAxis === 2 ? Math.PI / 2 : 0) + 0.5;
    camera.pitch = 0.3;
  }

  // ---------------------------------------------------------------- drawing
  function basisGet() {
    var cosPitch = Math.cos(camera.pitch);
    var eye = [camera.target[0] + camera.distance * cosPitch * Math.sin(camera.yaw),
               camera.target[1] + camera.distance * Math.sin(camera.pitch),
               camera.target[2] + camera.distance * cosPitch * Math.cos(camera.yaw)];
    var forward = [camera.target[0] - eye[0], camera.target[1] - eye[1], camera.target[2] - eye[2]];
    var length = Math.hypot(forward[0], forward[1], forward[2]);
    forward = [forward[0] / length, forward[1] / length, forward[2] / length];
    var right = [-forward[2], 0, forward[0]];  // forward x up, up being +y
    length = Math.hypot(right[0], right[2]) || 1;
    right = [right[0] / length, 0, right[2] / length];
    var up = [right[1] * forward[2] - right[2] * forward[1], right[2] * forward[0] - right[0] * forward[2],
              right[0] * forward[1] - right[1] * forward[0]];
    var width = canvas.clientWidth;
    var height = canvas.clientHeight;
    return { eye: eye, forward: forward, right: right, up: up, width: width, height: height,
             focal: 0.5 * Math.min(width, height) / Math.tan(FIELD_OF_VIEW / 2),
             near: camera.distance * 1e-3 };
  }

  // A point in camera space: [right, up, depth].
  function viewOf(basis, x, y, z) {
    var dx = x - basis.eye[0];
    var dy = y - basis.eye[1];
    var dz = z - basis.eye[2];
    return [dx * basis.right[0] + dy * basis.right[1] + dz * basis.right[2],
            dx * basis.up[0] + dy * basis.up[1] + dz * basis.up[2],
            dx * basis.forward[0] + dy * basis.forward[1] + dz * basis.forward[2]];
  }

  function pixelOf(basis, view) {
    return [basis.width / 2 + basis.focal * view[0] / view[2], basis.height / 2 - basis.focal * view[1] / view[2]];
  }

  // A segment cut at the near plane; false when wholly behind it.
  function segmentDraw(basis, a, b) {
    if (a[2] < basis.near && b[2] < basis.near) return false;
    if (a[2] < basis.near || b[2] < basis.near) {
      var share = (basis.near - a[2]) / (b[2] - a[2]);
      var cut = [a[0] + (b[0] - a[0]) * share, a[1] + (b[1] - a[1]) * share, basis.near];
      if (a[2] < basis.near) a = cut; else b = cut;
    }
    var p = pixelOf(basis, a);
    var q = pixelOf(basis, b);
    context.moveTo(p[0], p[1]);
    context.lineTo(q[0], q[1]);
    return true;
  }

  function niceStep(length) {
    var power = Math.pow(10, Math.floor(Math.log10(length)));
    var base = length / power;
    return (base < 1.5 ? 1 : base < 3.5 ? 2 : base < 7.5 ? 5 : 10) * power;
  }

  function gridDraw(basis, box) {
    var ground = low[1];
    var step = niceStep(tallest / 2);
    var margin = tallest;
    var fromX = Math.floor((box[0] - margin) / step) * step;
    var toX = Math.ceil((box[3] + margin) / step) * step;
    var fromZ = Math.floor((box[2] - margin) / step) * step;
    var toZ = Math.ceil((box[5] + margin) / step) * step;
    // At most 400 lines a side: a larger floor gets a coarser step.
    while ((toX - fromX) / step > 400 || (toZ - fromZ) / step > 400) step *= 2;
    context.lineWidth = 1;
    [false, true].forEach(function (axisLines) {
      context.beginPath();
      context.strokeStyle = axisLines ? GRID_AXIS : GRID;
      for (var x = fromX; x <= toX + step / 2; x += step) {
        if ((Math.abs(x) < step / 2) !== axisLines) continue;
        segmentDraw(basis, viewOf(basis, x, ground, fromZ), viewOf(basis, x, ground, toZ));
      }
      for (var z = fromZ; z <= toZ + step / 2; z += step) {
        if ((Math.abs(z) < step / 2) !== axisLines) continue;
        segmentDraw(basis, viewOf(basis, fromX, ground, z), viewOf(basis, toX, ground, z));
      }
      context.stroke();
    });
  }

  // The root's path over the whole take, on the ground.
  function pathDraw(basis, figure) {
    var ground = low[1];
    context.beginPath();
    context.strokeStyle = figure.colour;
    context.globalAlpha = 0.45;
    context.lineWidth = 1.5;
    var previous = null;
    for (var frame = 0; frame < figure.frameCount; ++frame) {
      var view = viewOf(basis, figure.root[frame * 3] + figure.shift[0], ground, figure.root[frame * 3 + 2] + figure.shift[2]);
      if (previous) segmentDraw(basis, previous, view);
      previous = view;
    }
    context.stroke();
    context.globalAlpha = 1;
  }

  function figureDraw(basis, figure, index) {
    var frame = frameOf(figure, time);
    var views = [];
    var pixels = [];
    for (var point = 0; point < figure.points; ++point) {
      var view = viewOf(basis, figure.value(frame, point, 0) + figure.shift[0],
                        figure.value(frame, point, 1) + figure.shift[1], figure.value(frame, point, 2) + figure.shift[2]);
      views.push(view);
      pixels.push(view[2] >= basis.near ? pixelOf(basis, view) : null);
    }
    context.beginPath();
    context.strokeStyle = figure.colour;
    context.lineWidth = 3;
    context.lineCap = 'round';
    for (point = 0; point < figure.points; ++point) {
      var parent = figure.parents[point];
      if (parent >= 0) segmentDraw(basis, views[parent], views[point]);
    }
    context.stroke();
    context.fillStyle = figure.colour;
    pixels.forEach(function (pixel, at) {
      if (!pixel || figure.endSites[at]) return;
      context.beginPath();
      context.arc(pixel[0], pixel[1], 3, 0, 2 * Math.PI);
      context.fill();
    });
    // Planted feet in black.
    context.fillStyle = PLANTED;
    figure.feet.forEach(function (foot, at) {
      if (!figure.planted[frame * figure.feet.length + at] || !pixels[foot]) return;
      context.beginPath();
      context.arc(pixels[foot][0], pixels[foot][1], 4.5, 0, 2 * Math.PI);
      context.fill();
    });
    drawn[index] = pixels;
  }

  function draw() {
    var ratio = window.devicePixelRatio || 1;
    var width = canvas.clientWidth;
    var height = canvas.clientHeight;
    if (canvas.width !== Math.round(width * ratio) || canvas.height !== Math.round(height * ratio)) {
      canvas.width = Math.round(width * ratio);
      canvas.height = Math.round(height * ratio);
    }
    context.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (controls.follow.checked) followAim();
    context.fillStyle = BACKGROUND;
    context.fillRect(0, 0, width, height);
    var basis = basisGet();
    if (controls.grid.checked) gridDraw(basis, drawnBox());
    if (controls.path.checked) figures.forEach(function (figure) { pathDraw(basis, figure); });
    figures.forEach(function (figure, index) { figureDraw(basis, figure, index); });
    controls.timeline.value = String(time);
    var first = figures[0];
    controls.clock.textContent = time.toFixed(3) + ' s, frame ' + frameOf(first, time) + '/' + (first.frameCount - 1);
    controls.play.textContent = playing ? 'Pause' : 'Play';
    tipUpdate();
  }

  // ---------------------------------------------------------------- hover
  function tipUpdate() {
    if (!mouse || mouse.dragging) {
      controls.tip.hidden = true;
      return;
    }
    var best = null;
    var bestDistance = HOVER_PIXELS;
    drawn.forEach(function (pixels, index) {
      (pixels || []).forEach(function (pixel, point) {
        if (!pixel) return;
        var distance = Math.hypot(pixel[0] - mouse.x, pixel[1] - mouse.y);
        if (distance <= bestDistance) {
          bestDistance = distance;
          best = { figure: index, point: point, pixel: pixel };
        }
      });
    });
    if (!best) {
      controls.tip.hidden = true;
      return;
    }
    var figure = figures[best.figure];
    var frame = frameOf(figure, time);
    controls.tip.textContent = figure.names[best.point] + (figures.length > 1 ? '  (' + figure.label + ')' : '') +
        '  ' + [0, 1, 2].map(function (axis) { return figure.value(frame, best.point, axis).toFixed(2); }).join(', ');
    controls.tip.style.left = (best.pixel[0] + 12) + 'px';
    controls.tip.style.top = (best.pixel[1] - 8) + 'px';
    controls.tip.style.color = figure.colour;
    controls.tip.hidden = false;
  }

  // ---------------------------------------------------------------- control
  function seek(at) {
    time = Math.max(0, Math.min(duration, Number(at) || 0));
    draw();
    return time;
  }

  function playSet(on) {
    playing = on && duration > 0;
    if (playing && time >= duration) time = 0;
    lastTick = null;
    draw();
  }

  function tick(now) {
    if (playing) {
      if (lastTick !== null) {
        time += (now - lastTick) / 1000 * Number(controls.speed.value);
        if (time >= duration) {
          if (controls.loop.checked && duration > 0) {
            time = time % duration;
          } else {
            time = duration;
            playing = false;
          }
        }
      }
      lastTick = now;
      draw();
    }
    window.requestAnimationFrame(tick);
  }

  controls.timeline.max = String(duration);
  controls.timeline.step = String(1 / Math.max.apply(null, figures.map(function (figure) { return figure.frameRate; })));
  controls.timeline.addEventListener('input', function () { seek(controls.timeline.value); });
  controls.play.addEventListener('click', function () { playSet(!playing); });
  controls.speed.addEventListener('change', function () { lastTick = null; });
  [controls.grid, controls.path].forEach(function (box) { box.addEventListener('change', draw); });
  controls.follow.addEventListener('change', function () { viewReset(); draw(); });
  controls.apart.addEventListener('change', function () {
    shiftsSet(controls.apart.checked);
    viewReset();
    draw();
  });
  controls.reset.addEventListener('click', function () { viewReset(); draw(); });
  window.addEventListener('resize', draw);
  window.addEventListener('keydown', function (event) {
    // A focused slider or list takes its own keys.
    if (event.target && (event.target.tagName === 'SELECT' || event.target.tagName === 'INPUT')) return;
    var step = 1 / figures[0].frameRate;
    if (event.key === ' ') {
      playSet(!playing);
    } else if (event.key === 'ArrowRight') {
      playing = false;
      seek(time + step);
    } else if (event.key === 'ArrowLeft') {
      playing = false;
      seek(time - step);
    } else {
      return;
    }
    event.preventDefault();
  });

  // Orbit with a drag, zoom with the wheel; the target stays put.
  canvas.addEventListener('pointerdown', function (event) {
    mouse = { x: event.offsetX, y: event.offsetY, dragging: true };
    canvas.classList.add('dragging');
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', function (event) {
    if (mouse && mouse.dragging) {
      camera.yaw -= (event.offsetX - mouse.x) * 0.01;
      camera.pitch = Math.max(-1.5, Math.min(1.5, camera.pitch + (event.offsetY - mouse.y) * 0.01));
      mouse.x = event.offsetX;
      mouse.y = event.offsetY;
    } else {
      mouse = { x: event.offsetX, y: event.offsetY, dragging: false };
    }
    draw();
  });
  canvas.addEventListener('pointerup', function (event) {
    mouse = { x: event.offsetX, y: event.offsetY, dragging: false };
    canvas.classList.remove('dragging');
    draw();
  });
  canvas.addEventListener('pointerleave', function () {
    if (mouse && !mouse.dragging) mouse = null;
    draw();
  });
  canvas.addEventListener('wheel', function (event) {
    event.preventDefault();
    var radius = Math.max(size, tallest);
    camera.distance = Math.max(0.05 * radius, Math.min(50 * radius, camera.distance * Math.exp(event.deltaY * 0.001)));
    draw();
  }, { passive: false });

  // The caption: each figure in its colour, with what it is.
  var caption = document.getElementById('caption');
  figures.forEach(function (figure) {
    var line = document.createElement('div');
    var swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.background = figure.colour;
    line.appendChild(swatch);
    var seconds = figure.frameCount > 1 ? (figure.frameCount - 1) / figure.frameRate : 0;
    var frames = figure.frameCount + (figure.frameCount === 1 ? ' frame' : ' frames');
    line.appendChild(document.createTextNode(
        figure.label + ': ' + figure.points + ' points, ' + frames + ' at ' + Number(figure.frameRate.toFixed(3)) +
        ' fps, ' + seconds.toFixed(2) + ' s, height ' + Number(figure.height.toPrecision(4)) +
        (figure.units ? ' ' + figure.units : '')));
    caption.appendChild(line);
  });
  document.title = figures.map(function (figure) { return figure.label; }).join(', ') + ' - Movara preview';

  // What a test reads and drives: the clock, and each figure's points as the
  // scene holds them (world space, before setting figures apart) and as drawn.
  window.movaraPlayer = {
    figureCount: figures.length,
    duration: duration,
    background: BACKGROUND,
    seek: seek,
    time: function () { return time; },
    frame: function (figure) { return frameOf(figures[figure || 0], time); },
    names: function (figure) { return figures[figure || 0].names.slice(); },
    height: function (figure) { return figures[figure || 0].height; },
    positions: function (figure) {
      var chosen = figures[figure || 0];
      var frame = frameOf(chosen, time);
      var result = [];
      for (var point = 0; point < chosen.points; ++point) {
        result.push([chosen.value(frame, point, 0), chosen.value(frame, point, 1), chosen.value(frame, point, 2)]);
      }
      return result;
    },
    drawn: function (figure) { return (drawn[figure || 0] || []).slice(); },
    parents: function (figure) { return figures[figure || 0].parents.slice(); },
    play: function () { playSet(true); },
    pause: function () { playSet(false); },
    playing: function () { return playing; },
    // {grid, path, apart, loop, follow: booleans; speed: a number}, as the controls set them.
    set: function (options) {
      ['grid', 'path', 'loop', 'follow'].forEach(function (name) {
        if (name in options) controls[name].checked = !!options[name];
      });
      if ('follow' in options) viewReset();
      if ('speed' in options) controls.speed.value = String(options.speed);
      if ('apart' in options) {
        controls.apart.checked = !!options.apart;
        shiftsSet(controls.apart.checked);
        viewReset();
      }
      draw();
    }
  };

  // The take plays as soon as the page opens.
  shiftsSet(controls.apart.checked);
  viewReset();
  playSet(true);
  window.requestAnimationFrame(tick);
}());
