import { describe, expect, it } from 'vitest';
import { sampleLut } from '../lut/cube';
import type { Rgb3 } from './colour';
import { FILTER_LOOKS, applyFilterLook, filterLookCurve } from './filter-looks';
import { type Grade, grade1dTable, grade3dTable, wheelFromPosition } from './grade';
import { LOOKS, lookLut } from './looks';

// Every expected value below was worked out apart from this code, step by step from the
// look recipes and the colour rules (a separate double-precision calculation), so that a
// changed constant in a recipe or a colour step fails here.

// Colours on the 33-point lattice (components in 32nds), so a look's table holds the
// recipe's own value there with no interpolation: a blue, an orange, a green, a magenta,
// mid grey, a yellow and a near black.
const LATTICE = [
  [8, 16, 24],
  [28, 12, 4],
  [6, 26, 10],
  [24, 6, 20],
  [16, 16, 16],
  [30, 28, 6],
  [2, 3, 5],
] as const;

const LOOK_VALUES: readonly (readonly [string, string, string, readonly Rgb3[]])[] = [
  ['teal-and-orange', 'Teal and orange', 'cinematic', [[0.174286, 0.511333, 0.844512], [1, 0.339976, 0.019901], [0.098199, 0.886885, 0.214394], [0.831575, 0.137729, 0.73177], [0.501981, 0.512223, 0.50544], [1, 0.924693, 0], [0, 0.097143, 0.20255]]],
  ['bleach-bypass', 'Bleach bypass', 'film', [[0.304299, 0.456893, 0.613074], [0.675446, 0.373677, 0.238535], [0.487821, 0.813556, 0.555154], [0.457164, 0.173122, 0.389819], [0.5, 0.5, 0.5], [0.954704, 0.940592, 0.703836], [0.023296, 0.029021, 0.041483]]],
  ['warm-film', 'Warm film stock', 'film', [[0.280028, 0.524739, 0.729852], [0.956162, 0.386296, 0.107988], [0.298787, 0.808428, 0.267984], [0.828952, 0.191718, 0.605171], [0.558293, 0.525946, 0.477248], [1, 0.91963, 0.168248], [0.095997, 0.106495, 0.139436]]],
  ['cool-film', 'Cool film stock', 'film', [[0.238193, 0.522323, 0.805189], [0.866524, 0.388942, 0.142322], [0.154226, 0.875209, 0.438421], [0.743347, 0.198223, 0.680903], [0.492887, 0.522274, 0.53673], [0.931295, 0.907585, 0.19344], [0.056692, 0.11496, 0.193172]]],
  ['noir', 'Noir', 'mono', [[0.371612, 0.371612, 0.371612], [0.485654, 0.485654, 0.485654], [0.510362, 0.510362, 0.510362], [0.359657, 0.359657, 0.359657], [0.452766, 0.452766, 0.452766], [0.851694, 0.851694, 0.851694], [0.030686, 0.030686, 0.030686]]],
  ['cross-process', 'Cross process', 'stylised', [[0.147359, 0.591302, 0.645421], [0.981224, 0.371982, 0.178398], [0.087764, 0.921597, 0.289895], [0.920361, 0.139847, 0.564084], [0.52625, 0.583333, 0.45], [0.981626, 0.937086, 0.182494], [0.06575, 0.076905, 0.232609]]],
  ['day-for-night', 'Day for night', 'stylised', [[0.150306, 0.236541, 0.371583], [0.308196, 0.193723, 0.14715], [0.181664, 0.379793, 0.256866], [0.246577, 0.116229, 0.29544], [0.217234, 0.241791, 0.284083], [0.420621, 0.443271, 0.258542], [0.022406, 0.039637, 0.084357]]],
  ['vintage', 'Vintage', 'film', [[0.38485, 0.542613, 0.611468], [0.825364, 0.460548, 0.279879], [0.383527, 0.795909, 0.40992], [0.705536, 0.304639, 0.524869], [0.566618, 0.550981, 0.486121], [0.967421, 0.889946, 0.372588], [0.171715, 0.186675, 0.230796]]],
  ['electric-blue', 'Electric blue', 'stylised', [[0.076097, 0.403139, 1], [1, 0.317211, 0.031037], [0.010212, 0.908513, 0.252777], [1, 0.007308, 0.885425], [0.503692, 0.48995, 0.556312], [1, 0.902828, 0], [0, 0.08739, 0.249819]]],
  ['golden-hour', 'Golden hour', 'mood', [[0.277976, 0.539963, 0.712692], [1, 0.388256, 0.033172], [0.182739, 0.894172, 0.199714], [0.935661, 0.180271, 0.59839], [0.597426, 0.532117, 0.431995], [1, 0.820658, 0.009776], [0.093718, 0.106665, 0.124648]]],
  ['faded-film', 'Faded film', 'film', [[0.411738, 0.554344, 0.681015], [0.791282, 0.476017, 0.335132], [0.398384, 0.788514, 0.47006], [0.688937, 0.328429, 0.594135], [0.5652, 0.56, 0.5504], [0.893639, 0.868126, 0.426249], [0.225621, 0.215705, 0.301027]]],
  ['matte', 'Matte', 'film', [[0.328232, 0.532506, 0.736781], [0.844965, 0.431603, 0.220109], [0.287704, 0.802902, 0.39315], [0.727664, 0.265791, 0.624324], [0.535, 0.535, 0.535], [0.928697, 0.872064, 0.302037], [0.136152, 0.164713, 0.220406]]],
  ['summer', 'Summer', 'season', [[0.129434, 0.554978, 0.936378], [1, 0.370813, 0.021127], [0.059361, 0.941124, 0.209718], [0.964637, 0.143919, 0.729511], [0.56087, 0.540167, 0.51167], [1, 0.959651, 0], [0.042513, 0.086695, 0.174163]]],
  ['autumn', 'Autumn', 'season', [[0.240738, 0.506113, 0.737113], [1, 0.352761, 0.041935], [0.340919, 0.7696, 0.214731], [0.827699, 0.172855, 0.618699], [0.526529, 0.50243, 0.469767], [1, 0.760341, 0.10358], [0.062645, 0.094442, 0.154082]]],
  ['winter', 'Winter', 'season', [[0.319105, 0.522237, 0.763938], [0.756788, 0.425479, 0.257212], [0.321901, 0.802086, 0.455969], [0.636173, 0.254264, 0.631995], [0.503731, 0.5302, 0.569958], [0.899442, 0.897837, 0.405735], [0.084792, 0.122799, 0.202602]]],
  ['desert', 'Desert', 'mood', [[0.288452, 0.496772, 0.671543], [0.972024, 0.349882, 0.064963], [0.205594, 0.82246, 0.293989], [0.790709, 0.179112, 0.57584], [0.535989, 0.501656, 0.460929], [1, 0.897225, 0.18304], [0.065572, 0.083866, 0.119299]]],
  ['forest', 'Forest', 'mood', [[0.22938, 0.510409, 0.770127], [0.880894, 0.374858, 0.107416], [0.080101, 0.863426, 0.340018], [0.753283, 0.181101, 0.639806], [0.49192, 0.507597, 0.497213], [0.745283, 0.951148, 0.158484], [0.03848, 0.09656, 0.141278]]],
  ['moody-blue', 'Moody blue', 'mood', [[0.247803, 0.432899, 0.634247], [0.69141, 0.340231, 0.194365], [0.269653, 0.718239, 0.366386], [0.568121, 0.180619, 0.513909], [0.434375, 0.44354, 0.460236], [0.851344, 0.818584, 0.341207], [0.031987, 0.059955, 0.126591]]],
  ['sunset-pink', 'Sunset pink', 'mood', [[0.261243, 0.494136, 0.755289], [0.973146, 0.358202, 0.094427], [0.183063, 0.822488, 0.269712], [0.839133, 0.162271, 0.640275], [0.544147, 0.491886, 0.48608], [1, 0.878092, 0.113214], [0.081606, 0.075223, 0.183843]]],
  ['seventies', 'Seventies', 'film', [[0.345935, 0.527308, 0.680562], [0.950024, 0.39774, 0.137113], [0.403254, 0.768088, 0.332899], [0.767019, 0.245681, 0.591867], [0.556342, 0.533521, 0.502141], [0.98993, 0.899831, 0.270883], [0.127782, 0.145783, 0.179558]]],
  ['instant-photo', 'Instant photo', 'film', [[0.336611, 0.519137, 0.672565], [0.900354, 0.402232, 0.2221], [0.272905, 0.805841, 0.349075], [0.802693, 0.232307, 0.579128], [0.586494, 0.519137, 0.485259], [0.947201, 0.85973, 0.263202], [0.150304, 0.152074, 0.242484]]],
  ['sepia-tone', 'Sepia tone', 'mono', [[0.58738, 0.504879, 0.381219], [0.585615, 0.503148, 0.379556], [0.760701, 0.68611, 0.572694], [0.444188, 0.370101, 0.260163], [0.624241, 0.54149, 0.417077], [0.908875, 0.866796, 0.80256], [0.125252, 0.099369, 0.061022]]],
  ['silver', 'Silver', 'mono', [[0.456594, 0.467769, 0.490154], [0.470608, 0.481834, 0.504309], [0.618451, 0.629038, 0.650108], [0.356601, 0.36684, 0.387434], [0.498731, 0.51, 0.532535], [0.847596, 0.853145, 0.864125], [0.087493, 0.090276, 0.095889]]],
  ['high-contrast-mono', 'High contrast mono', 'mono', [[0.3424, 0.3424, 0.3424], [0.6576, 0.6576, 0.6576], [0.4203, 0.4203, 0.4203], [0.519995, 0.519995, 0.519995], [0.5, 0.5, 0.5], [0.947736, 0.947736, 0.947736], [0.007312, 0.007312, 0.007312]]],
  ['soft-mono', 'Soft mono', 'mono', [[0.512528, 0.512528, 0.512528], [0.511234, 0.511234, 0.511234], [0.653869, 0.653869, 0.653869], [0.411526, 0.411526, 0.411526], [0.54, 0.54, 0.54], [0.826263, 0.826263, 0.826263], [0.18305, 0.18305, 0.18305]]],
  ['green-code', 'Green code', 'stylised', [[0.299104, 0.530175, 0.68846], [0.770709, 0.422974, 0.211285], [0.31764, 0.833436, 0.408039], [0.641622, 0.235197, 0.546242], [0.505733, 0.542244, 0.505733], [0.936615, 0.94067, 0.380808], [0.051103, 0.1009, 0.106914]]],
  ['bronze', 'Bronze', 'stylised', [[0.616252, 0.522913, 0.37107], [0.675594, 0.582868, 0.428912], [0.755015, 0.668104, 0.519412], [0.552186, 0.461076, 0.315786], [0.675594, 0.582868, 0.428912], [0.936497, 0.897344, 0.826433], [0.107557, 0.084504, 0.049659]]],
  ['arctic', 'Arctic', 'season', [[0.324323, 0.549043, 0.831142], [0.790395, 0.441944, 0.24821], [0.313632, 0.843297, 0.46214], [0.672089, 0.262868, 0.687112], [0.518131, 0.554854, 0.605348], [0.914731, 0.931997, 0.383448], [0.105946, 0.136331, 0.2037]]],
  ['tropical', 'Tropical', 'season', [[0.080777, 0.570759, 0.945452], [1, 0.331789, 0], [0, 0.894236, 0.162434], [0.919513, 0.11422, 0.74222], [0.5, 0.5, 0.5], [0.980606, 0.903706, 0], [0.038513, 0.084023, 0.166601]]],
  ['pastel', 'Pastel', 'stylised', [[0.42761, 0.580603, 0.751825], [0.857454, 0.508224, 0.342079], [0.427231, 0.841798, 0.515105], [0.721934, 0.354704, 0.636636], [0.588975, 0.587823, 0.591762], [0.98107, 0.951765, 0.484814], [0.204447, 0.224997, 0.286736]]],
  ['punchy', 'Punchy', 'cinematic', [[0.123619, 0.512603, 0.901587], [1, 0.313321, 0], [0, 0.921556, 0.151585], [0.944302, 0.084083, 0.757808], [0.5, 0.5, 0.5], [0.992272, 0.932017, 0], [0.029296, 0.057799, 0.124303]]],
  ['clean', 'Clean', 'cinematic', [[0.232613, 0.513014, 0.792381], [0.924026, 0.371578, 0.100089], [0.155879, 0.849697, 0.292017], [0.799031, 0.171947, 0.661048], [0.511136, 0.511136, 0.511136], [0.966637, 0.904356, 0.145834], [0.056166, 0.087417, 0.151735]]],
  ['blockbuster', 'Blockbuster', 'cinematic', [[0.212717, 0.509549, 0.791182], [0.93611, 0.345495, 0.065122], [0.181621, 0.865503, 0.280851], [0.759895, 0.153754, 0.663718], [0.503506, 0.512501, 0.506505], [0.986232, 0.934654, 0.149258], [0.013473, 0.063682, 0.150153]]],
  ['rose', 'Rose', 'mood', [[0.283456, 0.514999, 0.74848], [0.90217, 0.365113, 0.148006], [0.222592, 0.811873, 0.3352], [0.79798, 0.190512, 0.646164], [0.526964, 0.514826, 0.512268], [0.95296, 0.871248, 0.21712], [0.100864, 0.129062, 0.1876]]],
  ['cold-steel', 'Cold steel', 'cinematic', [[0.284285, 0.486056, 0.709576], [0.721656, 0.382583, 0.22376], [0.318325, 0.785368, 0.429174], [0.595391, 0.206725, 0.571821], [0.476704, 0.498703, 0.528608], [0.903871, 0.891047, 0.405622], [0.040091, 0.067804, 0.123192]]],
];

const FILTER_LOOK_VALUES = [
  ['natural', 'Natural', { exposure: 0.1, brightness: 0.1, contrast: 0.1, saturation: 0.1, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, undefined],
  ['warm', 'Warm', { exposure: 0.1, brightness: 0.1, contrast: 0.1, saturation: 0.148, temperature: 0.28, tint: 0.118, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, undefined],
  ['cool', 'Cool', { exposure: 0.1, brightness: 0.1, contrast: 0.1, saturation: 0.13, temperature: -0.08, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, undefined],
  ['film', 'Film', { exposure: 0.1, brightness: 0.1, contrast: 0.172, saturation: 0.04, temperature: 0.148, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.22, sharpen: 0.1, blur: 0.1 }, { r: [[0, 0.012], [0.25, 0.256], [0.5, 0.512], [0.75, 0.762], [1, 0.988]], g: [[0, 0], [0.25, 0.25], [0.5, 0.5], [0.75, 0.75], [1, 1]], b: [[0, 0.024], [0.25, 0.244], [0.5, 0.488], [0.75, 0.732], [1, 0.964]] }],
  ['fade', 'Fade', { exposure: 0.1, brightness: 0.1, contrast: 0.01, saturation: 0.01, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.28, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, { r: [[0, 0.048], [0.25, 0.268], [0.5, 0.5], [0.75, 0.744], [1, 0.976]], g: [[0, 0.048], [0.25, 0.268], [0.5, 0.5], [0.75, 0.744], [1, 0.976]], b: [[0, 0.048], [0.25, 0.268], [0.5, 0.5], [0.75, 0.744], [1, 0.976]] }],
  ['mono', 'Mono', { exposure: 0.1, brightness: 0.1, contrast: 0.148, saturation: -0.5, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, undefined],
  ['noir', 'Noir', { exposure: 0.04, brightness: 0.1, contrast: 0.34, saturation: -0.5, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.37, sharpen: 0.1, blur: 0.1 }, undefined],
  ['golden-hour', 'Golden hour', { exposure: 0.13, brightness: 0.1, contrast: 0.1, saturation: 0.172, temperature: 0.37, tint: 0.1, highlights: 0.04, shadows: 0.1, vignette: 0.19, sharpen: 0.1, blur: 0.1 }, undefined],
  ['teal-orange', 'Teal and orange', { exposure: 0.1, brightness: 0.1, contrast: 0.19, saturation: 0.16, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, { r: [[0, 0], [0.25, 0.232], [0.5, 0.512], [0.75, 0.78], [1, 1]], g: [[0, 0], [0.25, 0.25], [0.5, 0.5], [0.75, 0.744], [1, 0.982]], b: [[0, 0.036], [0.25, 0.28], [0.5, 0.5], [0.75, 0.72], [1, 0.94]] }],
  ['vivid', 'Vivid', { exposure: 0.1, brightness: 0.1, contrast: 0.19, saturation: 0.31, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, undefined],
  ['muted', 'Muted', { exposure: 0.1, brightness: 0.1, contrast: 0.07, saturation: -0.08, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, undefined],
  ['matte', 'Matte', { exposure: 0.1, brightness: 0.1, contrast: 0.04, saturation: 0.052, temperature: 0.1, tint: 0.1, highlights: 0.1, shadows: 0.25, vignette: 0.1, sharpen: 0.1, blur: 0.1 }, { r: [[0, 0.036], [0.25, 0.262], [0.5, 0.5], [0.75, 0.75], [1, 0.982]], g: [[0, 0.036], [0.25, 0.262], [0.5, 0.5], [0.75, 0.75], [1, 0.982]], b: [[0, 0.036], [0.25, 0.262], [0.5, 0.5], [0.75, 0.75], [1, 0.982]] }],
  ['retro', 'Retro', { exposure: 0.1, brightness: 0.1, contrast: 0.16, saturation: 0.01, temperature: 0.22, tint: 0.16, highlights: 0.1, shadows: 0.1, vignette: 0.28, sharpen: 0.1, blur: 0.1 }, { r: [[0, 0.03], [0.25, 0.28], [0.5, 0.53], [0.75, 0.768], [1, 0.982]], g: [[0, 0], [0.25, 0.25], [0.5, 0.5], [0.75, 0.75], [1, 1]], b: [[0, 0.048], [0.25, 0.256], [0.5, 0.476], [0.75, 0.708], [1, 0.928]] }],
  ['dream', 'Dream', { exposure: 0.172, brightness: 0.1, contrast: 0.028, saturation: 0.16, temperature: 0.1, tint: 0.1, highlights: 0.22, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.124 }, undefined],
  ['night', 'Night', { exposure: 0.01, brightness: 0.1, contrast: 0.16, saturation: 0.04, temperature: -0.11, tint: 0.1, highlights: 0.1, shadows: 0.1, vignette: 0.31, sharpen: 0.1, blur: 0.1 }, undefined],
  ['crisp', 'Crisp', { exposure: 0.1, brightness: 0.1, contrast: 0.22, saturation: 0.16, temperature: 0.1, tint: 0.1, highlights: 0.04, shadows: 0.1, vignette: 0.1, sharpen: 0.34, blur: 0.1 }, undefined],
] as const;

// A grade whose every wheel, offset and curve is set, read at five points of its 1-D table.
const GRADE_1D = [
  [0, [0.1, 0, 0.02465]],
  [100, [0.1, 0.166476, 0.11163]],
  [511, [0.67816, 0.63496, 0.542531]],
  [700, [0.873856, 0.770233, 0.714088]],
  [1023, [0.9, 0.957271, 0.940757]],
] as const;

// Lattice colour, the colour after the hue bands alone, and after the bands then the look "punchy" at strength 0.4.
const GRADE_3D = [
  [[8, 16, 24], [0.335, 0.62, 0.715], [0.285273, 0.6399, 0.754774]],
  [[28, 12, 4], [0.8875, 0.517708, 0], [0.9325, 0.513741, 0]],
  [[6, 26, 10], [0.1875, 0.8125, 0.3125], [0.1125, 0.856122, 0.248134]],
  [[24, 6, 20], [0.75, 0.1875, 0.625], [0.827721, 0.146133, 0.678123]],
  [[16, 16, 16], [0.5, 0.5, 0.5], [0.5, 0.5, 0.5]],
  [[30, 28, 6], [0.949415, 0.901518, 0.164281], [0.966751, 0.922715, 0.098569]],
  [[2, 3, 5], [0.12332, 0.198193, 0.229023], [0.099602, 0.179585, 0.214163]],
] as const;

const closeTo = (got: readonly number[], want: readonly number[], digits = 5): void => {
  expect(got).toHaveLength(want.length);
  got.forEach((v, i) => expect(v, `channel ${i} of ${JSON.stringify(got)}`).toBeCloseTo(want[i]!, digits));
};

const latticeEntry = (data: Float32Array, [r, g, b]: readonly [number, number, number]): number[] => {
  const i = ((b * 33 + g) * 33 + r) * 3;
  return [data[i]!, data[i + 1]!, data[i + 2]!];
};

describe('each look gives its recipe colours', () => {
  it('lists the looks in order with their names and categories', () => {
    expect(LOOKS.map((l) => [l.id, l.name, l.category])).toEqual(LOOK_VALUES.map(([id, name, category]) => [id, name, category]));
  });

  it.each(LOOK_VALUES.map(([id, , , values]) => [id, values] as const))(
    '%s at seven lattice colours',
    (id, values) => {
      const lut = lookLut(id)!;
      LATTICE.forEach((p, i) => {
        closeTo(latticeEntry(lut.data, p), values[i]!);
        closeTo(sampleLut(lut, [p[0] / 32, p[1] / 32, p[2] / 32]), values[i]!);
      });
    },
    60_000,
  );
});

describe('each filter look folds its adjustments in', () => {
  const base = {
    exposure: 0.1, brightness: 0.1, contrast: 0.1, saturation: 0.1, temperature: 0.1, tint: 0.1,
    highlights: 0.1, shadows: 0.1, vignette: 0.1, sharpen: 0.1, blur: 0.1,
  };

  it('lists the filter looks in order with their names', () => {
    expect(FILTER_LOOKS.map((l) => [l.id, l.name])).toEqual(FILTER_LOOK_VALUES.map(([id, name]) => [id, name]));
  });

  it.each(FILTER_LOOK_VALUES.map(([id, , adjusted, curves]) => [id, adjusted, curves] as const))(
    '%s at amount 0.6 on adjustments of 0.1',
    (id, adjusted, curves) => {
      const out = applyFilterLook({ ...base, look: { id, amount: 0.6 } });
      for (const [key, want] of Object.entries(adjusted)) {
        expect(out[key as keyof typeof base], key).toBeCloseTo(want, 9);
      }
      const got = filterLookCurve({ id, amount: 0.6 });
      if (curves === undefined) {
        expect(got).toBeUndefined();
      } else {
        for (const ch of ['r', 'g', 'b'] as const) {
          got![ch].forEach((p, i) => closeTo(p, curves[ch][i]!, 9));
        }
      }
    },
    10_000,
  );
});

describe('the grade tables hold the wheel, curve and hue values', () => {
  const grade: Grade = {
    lift: { r: 0.2, g: -0.1, b: 0, y: 0.05 },
    gamma: { r: 0, g: 0.3, b: -0.2, y: 0 },
    gain: { r: 0.1, g: 0, b: 0, y: -0.1 },
    offset: { r: 0, g: 0, b: 0.1, y: 0.02 },
    hsl: {},
    curves: { master: [[0, 0], [0.5, 0.6], [1, 1]], r: [[0.2, 0.1], [0.8, 0.9]] },
  };

  it.each(GRADE_1D.map(([i, want]) => [i, want] as const))('1-D entry %i', (i, want) => {
    const table = grade1dTable(grade)!;
    closeTo([table.data[i * 3]!, table.data[i * 3 + 1]!, table.data[i * 3 + 2]!], want);
  }, 10_000);

  const hsl = {
    orange: { hue: 20, saturation: 0.5, lightness: -0.3 },
    blue: { hue: -30, saturation: -0.4, lightness: 0.2 },
  };
  const neutral: Grade = { lift: { r: 0, g: 0, b: 0, y: 0 }, gamma: { r: 0, g: 0, b: 0, y: 0 }, gain: { r: 0, g: 0, b: 0, y: 0 }, hsl: {}, curves: {} };

  it.each(GRADE_3D.map(([p, bands, withLook]) => [p, bands, withLook] as const))(
    '3-D entry at %j',
    (p, bands, withLook) => {
      const onlyBands = grade3dTable({ ...neutral, hsl }, new Map())!;
      closeTo(latticeEntry(onlyBands.data, p), bands);
      const mixed = grade3dTable({ ...neutral, hsl, lut: { kind: 'look', id: 'punchy', strength: 0.4 } }, new Map())!;
      closeTo(latticeEntry(mixed.data, p), withLook);
    },
    30_000,
  );

  it('a wheel at 30 degrees and distance 0.8 pushes red, leaves green and pulls blue', () => {
    const w = wheelFromPosition(30, 0.8, -0.25);
    closeTo([w.r, w.g, w.b, w.y], [0.69282, 0, -0.69282, -0.25], 5);
  });
});
